// TileGridLayout: where the tiles of a sectioned grid go, without Qt. Sections stack
// vertically, each with an optional header line above an adaptive grid of equal
// columns (as many columns of at least the minimum width as the width allows, the
// width shared out evenly), every tile of one aspect ratio. Answers the content height,
// any tile's rectangle and, for a band of the content, the tiles in it, in time
// proportional to what is in the band. Plain values; any thread.
#pragma once

#include <cstddef>
#include <vector>

namespace quorvan::widgets {

struct TileRect {
  double x = 0, y = 0, width = 0, height = 0;
};

struct TileIndex {
  int section = 0;
  int item = 0;
  friend bool operator==(const TileIndex&, const TileIndex&) = default;
  friend auto operator<=>(const TileIndex&, const TileIndex&) = default;
};

struct TileGridMetrics {
  double minColumn = 200;
  double columnGap = 16;
  double rowGap = 16;
  double aspect = 1.6;  // width over height
  double headerHeight = 26;
  double headerGap = 6;
  double sectionGap = 18;
  double left = 35, right = 24, top = 14, bottom = 24;
};

class TileGridLayout {
 public:
  struct Section {
    bool header = false;
    int count = 0;
  };

  void set(std::vector<Section> sections, double width, TileGridMetrics metrics = {});
  int columns() const { return columns_; }
  double tileWidth() const { return tileWidth_; }
  double tileHeight() const { return tileHeight_; }
  double contentHeight() const { return height_; }
  TileRect tile(TileIndex at) const;
  // The header band of a section (height 0 without a header).
  TileRect header(int section) const;
  // Every tile that meets the band [top, bottom), in order.
  std::vector<TileIndex> visible(double top, double bottom) const;
  // The tile under a point, if any.
  bool hit(double x, double y, TileIndex* out) const;
  std::size_t sectionCount() const { return sections_.size(); }

 private:
  std::vector<Section> sections_;
  std::vector<double> sectionTop_;   // where each section starts
  std::vector<double> gridTop_;      // where its first row of tiles starts
  TileGridMetrics m_;
  double width_ = 0;
  int columns_ = 1;
  double tileWidth_ = 0, tileHeight_ = 0, height_ = 0;
};

}  // namespace quorvan::widgets
