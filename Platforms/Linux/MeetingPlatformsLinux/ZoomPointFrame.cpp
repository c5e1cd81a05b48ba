#include "Platforms/Linux/MeetingPlatformsLinux/ZoomPointFrame.h"

#include <algorithm>
#include <cmath>

#include "Platforms/Linux/ImageCodecLinux/ImageCodec.h"

namespace quorvan::platform::ZoomPointFrame {

namespace {

// Pixels per point: the file's dots per inch over 72 when above 72, else 1.
double scaleOf(double dpi) { return dpi > 72 ? dpi / 72.0 : 1.0; }

// Fits the image within `longest` pixels on its longer side, keeping its aspect.
RgbImage fitted(const RgbImage& image, double longest) {
  const auto side = std::max(image.width, image.height);
  if (longest <= 0 || static_cast<double>(side) <= longest) return image;
  const double ratio = longest / static_cast<double>(side);
  return ImageCodec::downscale(image, std::max<std::int64_t>(1, std::llround(static_cast<double>(image.width) * ratio)),
                               std::max<std::int64_t>(1, std::llround(static_cast<double>(image.height) * ratio)));
}

engine::RgbaBitmap rgba(const RgbImage& image) {
  engine::RgbaBitmap out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  const auto n = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  out.pixels.resize(n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    out.pixels[i * 4] = image.pixels[i * 3];
    out.pixels[i * 4 + 1] = image.pixels[i * 3 + 1];
    out.pixels[i * 4 + 2] = image.pixels[i * 3 + 2];
    out.pixels[i * 4 + 3] = 255;
  }
  return out;
}

std::optional<ImageCodec::Decoded> decoded(const engine::Bytes& data) {
  if (data.empty()) return std::nullopt;
  try {
    auto d = ImageCodec::decode(data);
    if (!d || d->image.empty()) return std::nullopt;
    if (d->image.pixels.size() < static_cast<std::size_t>(d->image.width * d->image.height * 3)) return std::nullopt;
    return d;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<engine::RgbaBitmap> image(const engine::Bytes& data) {
  auto d = decoded(data);
  if (!d) return std::nullopt;
  const double scale = scaleOf(d->dpi);
  if (scale > 1) {
    const double longest = std::round(static_cast<double>(std::max(d->image.width, d->image.height)) / scale);
    return rgba(fitted(std::move(d->image), longest));
  }
  return rgba(d->image);
}

std::optional<engine::GlowBitmap> decode(const engine::Bytes& data, int maxDim) {
  auto d = decoded(data);
  if (!d) return std::nullopt;
  return working(d->image, d->dpi, maxDim);
}

std::optional<engine::GlowBitmap> working(const RgbImage& image, double dpi, int maxDim) {
  if (image.empty() || image.pixels.size() < static_cast<std::size_t>(image.width * image.height * 3))
    return std::nullopt;
  const double scale = scaleOf(dpi);
  const int pointW = static_cast<int>(std::lround(static_cast<double>(image.width) / scale));
  const int pointH = static_cast<int>(std::lround(static_cast<double>(image.height) / scale));
  engine::GlowBitmap out;
  const auto side = std::max(image.width, image.height);
  out.bitmap = rgba(maxDim > 0 && side > maxDim ? fitted(image, maxDim) : image);
  if (out.bitmap.empty()) return std::nullopt;
  out.pointW = pointW > 0 ? pointW : out.bitmap.width;
  out.pointH = pointH > 0 ? pointH : out.bitmap.height;
  return out;
}

}  // namespace quorvan::platform::ZoomPointFrame
