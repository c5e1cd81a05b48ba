#include <gtest/gtest.h>

#include "QuorvanWidgets/FilterFlow.h"

using namespace quorvan::widgets;

namespace {

std::vector<std::vector<std::size_t>> indices(const std::vector<FilterFlow::Line>& lines) {
  std::vector<std::vector<std::size_t>> out;
  for (const auto& l : lines) out.push_back(l.indices);
  return out;
}

}  // namespace

TEST(FilterFlow, LinesBreakOnlyPastTheWidth) {
  const FilterFlow flow{10, 10};
  const std::vector<FlowSize> items{{100, 20}, {50, 20}, {80, 20}};
  struct Case {
    double width;
    std::vector<std::vector<std::size_t>> lines;
    std::vector<double> widths;
  };
  for (const auto& c : std::vector<Case>{{170, {{0, 1}, {2}}, {160, 80}},
                                         {160, {{0, 1}, {2}}, {160, 80}},  // exactly full stays on the line
                                         {159, {{0}, {1, 2}}, {100, 140}}}) {
    SCOPED_TRACE(c.width);
    const auto lines = flow.layout(items, c.width);
    EXPECT_EQ(indices(lines), c.lines);
    std::vector<double> widths;
    for (const auto& l : lines) widths.push_back(l.width);
    EXPECT_EQ(widths, c.widths);
  }
  EXPECT_TRUE(flow.layout({}, 100).empty());
  EXPECT_EQ(flow.sizeThatFits({}, 100), (FlowSize{0, 0}));
  // No width: one line; the height sums lines and their gaps.
  EXPECT_EQ(flow.sizeThatFits(items, std::nullopt), (FlowSize{250, 20}));
  EXPECT_EQ(flow.sizeThatFits(items, 159), (FlowSize{140, 50}));
  // Too wide for any line: a line of its own, the reported width kept to the offer.
  const auto wide = flow.layout({{50, 10}, {300, 10}, {40, 10}}, 200);
  EXPECT_EQ(indices(wide), (std::vector<std::vector<std::size_t>>{{0}, {1}, {2}}));
  EXPECT_EQ(flow.sizeThatFits({{300, 10}}, 200).width, 200);
}

TEST(FilterFlow, PlacesLeftAlignedAndCentredInTheLine) {
  const FilterFlow flow{10, 10};
  const auto at = flow.place({{40, 20}, {40, 30}, {100, 16}}, 5, 7, 100);
  ASSERT_EQ(at.size(), 3u);
  EXPECT_EQ(at[0], (FlowPoint{5, 7 + 5}));
  EXPECT_EQ(at[1], (FlowPoint{55, 7}));
  EXPECT_EQ(at[2], (FlowPoint{5, 7 + 30 + 10}));
}
