// FilterFlow: wrapping lines of items, without Qt. Items keep their ideal sizes and go
// left to right; an item that would pass the width starts a new line (an item that
// exactly fills it stays), an item wider than the width gets a line of its own, and
// items are centred vertically within their line. The filter bar's chips flow this
// way through `FlowLayout`. Plain values; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace quorvan::widgets {

struct FlowSize {
  double width = 0, height = 0;
  friend bool operator==(const FlowSize&, const FlowSize&) = default;
};

struct FlowPoint {
  double x = 0, y = 0;
  friend bool operator==(const FlowPoint&, const FlowPoint&) = default;
};

struct FilterFlow {
  struct Line {
    std::vector<std::size_t> indices;
    double width = 0;   // items plus gaps
    double height = 0;  // the tallest item
    friend bool operator==(const Line&, const Line&) = default;
  };

  double spacing = 10;      // between neighbours on a line
  double lineSpacing = 10;  // between lines

  std::vector<Line> layout(const std::vector<FlowSize>& items, double width) const;
  // No width: everything on one line. The width reported never exceeds the one given.
  FlowSize sizeThatFits(const std::vector<FlowSize>& items, std::optional<double> width) const;
  // Each item's top-left corner, for bounds whose top-left is (x, y) and width `width`.
  std::vector<FlowPoint> place(const std::vector<FlowSize>& items, double x, double y, double width) const;
};

}  // namespace quorvan::widgets
