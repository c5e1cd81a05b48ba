// Screen frames come back from the store and may be damaged: any bytes must decode to
// a well-formed picture or to nothing, never a crash or an outsized allocation.
#include <cstddef>
#include <cstdint>

#include "Platforms/Linux/ImageCodecLinux/ImageCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvan::platform;
  const quorvan::engine::Bytes bytes(data, data + size);
  auto decoded = ImageCodec::decode(bytes);
  if (!decoded) return 0;
  const auto& image = decoded->image;
  if (image.width <= 0 || image.height <= 0) __builtin_trap();
  if (image.pixels.size() != static_cast<std::size_t>(image.width * image.height * 3)) __builtin_trap();
  if (ImageCodec::grey(image, 8).size() != 64) __builtin_trap();
  return 0;
}
