#include "Platforms/Linux/MCPLinux/PNGFile.h"

#include "Platforms/Linux/ImageCodecLinux/ImageCodec.h"

namespace quorvan::platform::PNGFile {

namespace {
const char* describe(Failure::Kind kind) {
  return kind == Failure::Kind::undecodable ? "the stored frame is not a decodable image"
                                            : "the stored frame could not be encoded as a PNG";
}
}  // namespace

Failure::Failure(Kind kind) : Error(describe(kind)), kind_(kind) {}

std::string png(std::string_view frame) {
  const Bytes bytes(frame.begin(), frame.end());
  auto decoded = ImageCodec::decode(bytes);
  if (!decoded || decoded->image.empty()) throw Failure(Failure::Kind::undecodable);
  auto encoded = ImageCodec::encodePNG(decoded->image, decoded->dpi);
  if (!encoded) throw Failure(Failure::Kind::unencodable);
  return std::string(encoded->begin(), encoded->end());
}

}  // namespace quorvan::platform::PNGFile
