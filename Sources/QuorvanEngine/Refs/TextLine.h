// TextLine: one OCR line with its box as fractions of the image: x the left edge, y
// the vertical centre measured from the top, width and height. A plain value.
#pragma once

#include <string>

namespace quorvan::engine {

struct TextLine {
  std::string text;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  // The line's top edge.
  double top() const { return y - 0.5 * height; }
  friend bool operator==(const TextLine&, const TextLine&) = default;
};

}  // namespace quorvan::engine
