// FrameBitmap: a decoded meeting frame as the glow readers work on it, and the seam
// through which they recognise its text. A bitmap is 4 bytes per pixel (red, green,
// blue, alpha), rows of 4 x width bytes from the top row down. A GlowBitmap also says
// how large the frame is in points (its pixel size divided by the capture's scale), so
// that distances measured on a small working copy can be related to the screen.
//
// FrameTextBoxes implementations must be safe to call from any thread; they never
// throw and answer an empty list when nothing can be read.
#pragma once

#include <cstdint>
#include <vector>

#include "QuorvanEngine/Transcribe/NameCensus.h"

namespace quorvan::engine {

struct RgbaBitmap {
  std::vector<std::uint8_t> pixels;
  int width = 0;
  int height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
};

struct GlowBitmap {
  RgbaBitmap bitmap;
  int pointW = 0;
  int pointH = 0;
};

class FrameTextBoxes {
 public:
  virtual ~FrameTextBoxes() = default;
  // Every line of text on the bitmap, in reading order: pixel boxes from the top-left
  // corner and a confidence from 0 to 1.
  virtual std::vector<GlowNameBox> boxes(const RgbaBitmap& bitmap) = 0;
};

}  // namespace quorvan::engine
