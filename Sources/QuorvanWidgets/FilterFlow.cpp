#include "QuorvanWidgets/FilterFlow.h"

#include <algorithm>
#include <limits>

namespace quorvan::widgets {

std::vector<FilterFlow::Line> FilterFlow::layout(const std::vector<FlowSize>& items, double width) const {
  std::vector<Line> lines;
  Line current;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    if (!current.indices.empty() && current.width + spacing + item.width > width) {
      lines.push_back(std::move(current));
      current = Line{};
      current.width = item.width;
    } else {
      current.width = current.indices.empty() ? item.width : current.width + spacing + item.width;
    }
    current.indices.push_back(i);
    current.height = std::max(current.height, item.height);
  }
  if (!current.indices.empty()) lines.push_back(std::move(current));
  return lines;
}

FlowSize FilterFlow::sizeThatFits(const std::vector<FlowSize>& items, std::optional<double> width) const {
  const double w = width.value_or(std::numeric_limits<double>::infinity());
  const auto lines = layout(items, w);
  if (lines.empty()) return {};
  FlowSize out;
  double widest = 0;
  for (const auto& l : lines) {
    widest = std::max(widest, l.width);
    out.height += l.height;
  }
  out.height += lineSpacing * static_cast<double>(lines.size() - 1);
  out.width = std::min(w, widest);
  return out;
}

std::vector<FlowPoint> FilterFlow::place(const std::vector<FlowSize>& items, double x, double y, double width) const {
  std::vector<FlowPoint> out(items.size());
  double top = y;
  for (const auto& line : layout(items, width)) {
    double left = x;
    for (auto i : line.indices) {
      out[i] = {left, top + (line.height - items[i].height) / 2};
      left += items[i].width + spacing;
    }
    top += line.height + lineSpacing;
  }
  return out;
}

}  // namespace quorvan::widgets
