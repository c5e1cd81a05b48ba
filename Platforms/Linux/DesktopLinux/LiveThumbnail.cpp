#include "Platforms/Linux/DesktopLinux/LiveThumbnail.h"

#include <cstdlib>

#include "Platforms/Linux/ImageCodecLinux/ImageCodec.h"
#include "QuorvanEngine/Capture/ThumbnailLane.h"
#include "QuorvanEngine/CpuLedger.h"

namespace quorvan::platform {
namespace {

std::optional<std::vector<std::uint8_t>> grid(const Bytes& bytes, std::int64_t size) {
  auto decoded = ImageCodec::decode(bytes);
  if (!decoded || decoded->image.empty()) return std::nullopt;
  return ImageCodec::grey(decoded->image, size);
}

}  // namespace

std::optional<Bytes> LiveThumbnail::thumbnail(const Bytes& image) {
  return engine::CpuLedger::measure("thumb", [&]() -> std::optional<Bytes> {
    try {
      auto decoded = ImageCodec::decode(image);
      if (!decoded) return std::nullopt;
      auto size = engine::Thumbnail::size(decoded->image.width, decoded->image.height, width_);
      if (!size) return std::nullopt;
      RgbImage small = (size->first == decoded->image.width && size->second == decoded->image.height)
                           ? std::move(decoded->image)
                           : ImageCodec::downscale(decoded->image, size->first, size->second);
      auto encoded = ImageCodec::encodeFrame(small, quality_, 72.0);
      if (!encoded || encoded->size() >= image.size()) return std::nullopt;
      return encoded;
    } catch (...) {
      return std::nullopt;
    }
  });
}

namespace LiveFrameDelta {

double magnitude(const Bytes& a, const Bytes& b) {
  auto ga = grid(a, 32), gb = grid(b, 32);
  if (!ga || !gb) return 1.0;
  int changed = 0;
  for (std::size_t i = 0; i < ga->size(); ++i)
    if (std::abs(int((*ga)[i]) - int((*gb)[i])) > 12) ++changed;
  return changed / 1024.0;
}

double identity(const Bytes& a, const Bytes& b) {
  auto ga = grid(a, 64), gb = grid(b, 64);
  if (!ga || !gb) return 1.0;
  for (std::size_t i = 0; i < ga->size(); ++i)
    if (std::abs(int((*ga)[i]) - int((*gb)[i])) > 3) return 1.0;
  return 0.0;
}

}  // namespace LiveFrameDelta
}  // namespace quorvan::platform
