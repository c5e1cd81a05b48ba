#include <gtest/gtest.h>

#include "QuorvanWidgets/TileGridLayout.h"

using namespace quorvan::widgets;

namespace {

TileGridMetrics plain() {
  TileGridMetrics m;
  m.left = m.right = m.top = m.bottom = 0;
  m.minColumn = 100;
  m.columnGap = m.rowGap = 10;
  m.aspect = 2;
  m.headerHeight = 20;
  m.headerGap = 5;
  m.sectionGap = 15;
  return m;
}

}  // namespace

TEST(TileGridLayout, ColumnsSectionsAndHeights) {
  TileGridLayout g;
  g.set({{true, 5}, {false, 2}}, 319, plain());
  EXPECT_EQ(g.columns(), 2);  // three columns need 3 x 100 + 2 x 10 = 320
  g.set({{true, 5}, {false, 2}}, 330, plain());
  EXPECT_EQ(g.columns(), 3);
  EXPECT_DOUBLE_EQ(g.tileWidth(), (330 - 20) / 3.0);
  // Section 0: header 20 + gap 5, two rows; section 1 after a 15 gap: one row.
  double h = g.tileHeight();
  EXPECT_DOUBLE_EQ(g.tile({0, 4}).y, 25 + h + 10);
  EXPECT_DOUBLE_EQ(g.tile({0, 4}).x, g.tileWidth() + 10);
  EXPECT_DOUBLE_EQ(g.header(1).height, 0);
  EXPECT_DOUBLE_EQ(g.tile({1, 0}).y, 25 + 2 * h + 10 + 15);
  EXPECT_DOUBLE_EQ(g.contentHeight(), 25 + 2 * h + 10 + 15 + h);
}

TEST(TileGridLayout, VisibleBandAndHits) {
  TileGridLayout g;
  std::vector<TileGridLayout::Section> sections(100, {true, 30});
  g.set(sections, 330, plain());
  auto h = g.tileHeight();
  // A band inside the first row of the first section holds exactly its three tiles.
  auto first = g.visible(30, 31);
  EXPECT_EQ(first, (std::vector<TileIndex>{{0, 0}, {0, 1}, {0, 2}}));
  // A band deep in the content returns only tiles meeting it, however many sections lie above.
  auto top = g.tile({57, 12}).y;
  auto band = g.visible(top, top + h);
  ASSERT_FALSE(band.empty());
  for (const auto& t : band) {
    auto r = g.tile(t);
    EXPECT_LT(r.y, top + h);
    EXPECT_GT(r.y + r.height, top);
  }
  EXPECT_LE(band.size(), 6u);
  // The gaps between tiles hit nothing.
  TileIndex at;
  auto r = g.tile({3, 4});
  EXPECT_TRUE(g.hit(r.x + 1, r.y + 1, &at));
  EXPECT_EQ(at, (TileIndex{3, 4}));
  EXPECT_FALSE(g.hit(r.x + r.width + 2, r.y + 1, &at));
  EXPECT_TRUE(g.visible(g.contentHeight() + 10, g.contentHeight() + 100).empty());
}
