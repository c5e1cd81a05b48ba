// The engine's thumbnailer: a frame scaled to `width` pixels (never enlarged) by area
// average and encoded as HEIC at `quality` (PNG where no HEVC encoder exists). No
// thumbnail when the frame cannot be read or the result is not smaller than the frame.
#pragma once

#include "QuorvanEngine/Capture/CaptureSeams.h"

namespace quorvan::platform {

class LiveThumbnail final : public engine::FrameThumbnailer {
 public:
  LiveThumbnail(std::int64_t width, double quality) : width_(width), quality_(quality) {}
  std::optional<engine::Bytes> thumbnail(const engine::Bytes& image) override;

 private:
  std::int64_t width_;
  double quality_;
};

// Two pure measures of how far two frames differ, on coarse grey grids.
namespace LiveFrameDelta {
// The fraction of 32 x 32 cells whose grey level moved by more than 12; 1 when either
// frame cannot be read.
double magnitude(const engine::Bytes& a, const engine::Bytes& b);
// 0 when every one of 64 x 64 cells is within 3 grey levels, else 1 (also when either
// frame cannot be read).
double identity(const engine::Bytes& a, const engine::Bytes& b);
}  // namespace LiveFrameDelta

}  // namespace quorvan::platform
