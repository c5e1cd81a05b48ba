// Frame images in memory: decoding PNG and HEIC bytes into 8-bit RGB, encoding RGB as
// HEIC (PNG when HEIC cannot be made) with the capture's scale in the resolution
// fields, and an area-average downscale (a bilinear one smears small text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "QuorvanEngine/Data/Bytes.h"

namespace quorvan::platform {

using engine::Bytes;

// Row after row of red, green, blue bytes.
struct RgbImage {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::vector<std::uint8_t> pixels;
  bool empty() const { return width <= 0 || height <= 0; }
};

namespace ImageCodec {

struct Decoded {
  RgbImage image;
  // Dots per inch as written in the file; 72 when it names none.
  double dpi = 72;
};

// PNG, HEIC or raw frame bytes, told apart by their signature. None when unreadable.
std::optional<Decoded> decode(const Bytes& bytes);

// A raw frame: the pixels as they were taken, behind a short header (a signature, the
// size, the resolution), for frames that live only in memory: text recognition and
// change tests read them without a decode, and only a frame that is kept is encoded
// (bankable). Never stored as it is.
Bytes encodeRaw(const RgbImage& image, double dpi);
// The same header, written at the start of `out` (resized to hold the pixels too); the
// caller fills width x height x 3 bytes from the returned offset.
std::size_t startRaw(Bytes& out, std::int64_t width, std::int64_t height, double dpi);
bool isRaw(const Bytes& bytes);
// What a frame is stored as: a raw frame encoded as a screen frame (encodeFrame at
// `quality`, its own resolution), any other bytes as they are. None when a raw frame
// cannot be encoded, or bytes that begin as one do not hold together.
std::optional<Bytes> bankable(const Bytes& frame, double quality);

// Lossless PNG; dpi goes into the pHYs chunk.
std::optional<Bytes> encodePNG(const RgbImage& image, double dpi);
// HEIC at a lossy quality 0..1; none when no HEVC encoder is present or it fails.
std::optional<Bytes> encodeHEIC(const RgbImage& image, double quality, double dpi);
// HEIC, else PNG. A screen frame is this at quality 0.15 with dpi 72 x scale.
std::optional<Bytes> encodeFrame(const RgbImage& image, double quality, double dpi);

// Each output pixel is the mean of the source pixels its area covers (partial pixels
// weighted by their overlap). Sizes below 1 become 1.
RgbImage downscale(const RgbImage& image, std::int64_t width, std::int64_t height);

// The image as grid x grid grey levels (aspect not kept), by area average.
std::vector<std::uint8_t> grey(const RgbImage& image, std::int64_t grid);

}  // namespace ImageCodec
}  // namespace quorvan::platform
