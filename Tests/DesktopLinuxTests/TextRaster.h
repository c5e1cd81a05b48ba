// Test pictures with known words: lines of text drawn black on white with FreeType
// (DejaVu Sans), and where each line was drawn.
#pragma once

#include <string>
#include <vector>

#include "Platforms/Linux/ImageCodecLinux/ImageCodec.h"

namespace quorvan::platform::testing {

struct DrawnLine {
  std::string text;
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;  // pixels
};

struct Page {
  RgbImage image;
  std::vector<DrawnLine> lines;
};

// False when the font is missing (the caller skips).
bool fontAvailable();
// Lines from (margin, margin), one every 1.6 x pixelSize.
Page drawPage(std::int64_t width, std::int64_t height, const std::vector<std::string>& lines, int pixelSize,
              int margin = 40);

}  // namespace quorvan::platform::testing
