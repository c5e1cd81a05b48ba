// ZoomReelVision: Zoom's reader of a meeting-reel frame: all its text, and the name of
// whoever speaks, taken from the horizontal band where the highlight's green gathers.
// Its green test is stricter than the glow reader's and sampled (one pixel in nine):
// it only has to find the rows of the highlight, not its whole border. No state
// between calls.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "QuorvanEngine/Capture/CaptureSeams.h"
#include "QuorvanEngine/MeetingPlatform/FrameBitmap.h"

namespace quorvan::platform {

class ZoomReelVision final : public engine::ReelReader {
 public:
  explicit ZoomReelVision(std::shared_ptr<engine::FrameTextBoxes> text) : text_(std::move(text)) {}
  engine::ReelRead read(const engine::Bytes& image) override;

  // The row of every sampled highlight pixel, each row once, top to bottom. None when
  // the bitmap holds no pixels.
  static std::optional<std::vector<std::int64_t>> greenYs(const engine::RgbaBitmap& image);
  static bool isHighlight(int r, int g, int b) {
    return g > 140 && r < 110 && b < 130 && g - r > 60 && g - b > 50;
  }

 private:
  std::shared_ptr<engine::FrameTextBoxes> text_;
};

}  // namespace quorvan::platform
