#pragma once

#include <string>

namespace quorvan::engine {

struct TextLine {
  std::string text;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const TextLine&, const TextLine&) = default;
};

}  // namespace quorvan::engine
