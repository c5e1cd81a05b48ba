#include "QuorvanWidgets/TileGridLayout.h"

#include <algorithm>
#include <cmath>

namespace quorvan::widgets {

void TileGridLayout::set(std::vector<Section> sections, double width, TileGridMetrics metrics) {
  sections_ = std::move(sections);
  m_ = metrics;
  width_ = width;
  double inner = std::max(1.0, width - m_.left - m_.right);
  columns_ = std::max(1, static_cast<int>(std::floor((inner + m_.columnGap) / (m_.minColumn + m_.columnGap))));
  tileWidth_ = std::max(1.0, (inner - m_.columnGap * (columns_ - 1)) / columns_);
  tileHeight_ = tileWidth_ / m_.aspect;
  sectionTop_.clear();
  gridTop_.clear();
  double y = m_.top;
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    if (i > 0) y += m_.sectionGap;
    sectionTop_.push_back(y);
    if (sections_[i].header) y += m_.headerHeight + m_.headerGap;
    gridTop_.push_back(y);
    int rows = (sections_[i].count + columns_ - 1) / columns_;
    if (rows > 0) y += rows * tileHeight_ + (rows - 1) * m_.rowGap;
  }
  height_ = y + m_.bottom;
}

TileRect TileGridLayout::tile(TileIndex at) const {
  int row = at.item / columns_, col = at.item % columns_;
  return {m_.left + col * (tileWidth_ + m_.columnGap), gridTop_[at.section] + row * (tileHeight_ + m_.rowGap),
          tileWidth_, tileHeight_};
}

TileRect TileGridLayout::header(int section) const {
  return {m_.left, sectionTop_[section], width_ - m_.left - m_.right,
          sections_[section].header ? m_.headerHeight : 0.0};
}

std::vector<TileIndex> TileGridLayout::visible(double top, double bottom) const {
  std::vector<TileIndex> out;
  if (sections_.empty()) return out;
  // The last section that starts above the band's bottom, walking back while sections
  // still reach into the band.
  auto first = std::upper_bound(sectionTop_.begin(), sectionTop_.end(), top);
  std::size_t s = first == sectionTop_.begin() ? 0 : static_cast<std::size_t>(first - sectionTop_.begin() - 1);
  double pitch = tileHeight_ + m_.rowGap;
  for (; s < sections_.size() && sectionTop_[s] < bottom; ++s) {
    int rows = (sections_[s].count + columns_ - 1) / columns_;
    if (rows == 0) continue;
    int r0 = std::max(0, static_cast<int>(std::floor((top - gridTop_[s]) / pitch)));
    int r1 = std::min(rows - 1, static_cast<int>(std::floor((bottom - gridTop_[s]) / pitch)));
    for (int r = r0; r <= r1; ++r) {
      double y = gridTop_[s] + r * pitch;
      if (y >= bottom || y + tileHeight_ <= top) continue;
      for (int c = 0; c < columns_; ++c) {
        int item = r * columns_ + c;
        if (item >= sections_[s].count) break;
        out.push_back({static_cast<int>(s), item});
      }
    }
  }
  return out;
}

bool TileGridLayout::hit(double x, double y, TileIndex* out) const {
  for (const auto& t : visible(y, y + 1)) {
    auto r = tile(t);
    if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) {
      *out = t;
      return true;
    }
  }
  return false;
}

}  // namespace quorvan::widgets
