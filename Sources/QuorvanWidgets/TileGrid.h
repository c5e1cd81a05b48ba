// TileGrid: a lazily filled, sectioned grid of painted tiles in a scroll area. Only the
// tiles in view are painted, and the grid tells its owner which tiles came into view
// and which left it after every scroll or resize, so that only visible tiles ask for
// their pictures. The layout maths are TileGridLayout's; what a tile or a header looks
// like is the owner's painter. GUI thread.
#pragma once

#include <QAbstractScrollArea>
#include <functional>
#include <set>
#include <vector>

#include "QuorvanWidgets/TileGridLayout.h"

namespace quorvan::widgets {

class TileGrid : public QAbstractScrollArea {
 public:
  explicit TileGrid(QWidget* parent = nullptr);

  void setMetrics(TileGridMetrics metrics) { metrics_ = metrics; relayout(); }
  void setSections(std::vector<TileGridLayout::Section> sections);
  const TileGridLayout& layoutMaths() const { return layout_; }
  const std::set<TileIndex>& onScreen() const { return onScreen_; }

  std::function<void(QPainter&, const QRectF&, TileIndex)> paintTile;
  std::function<void(QPainter&, const QRectF&, int section)> paintHeader;
  std::function<void(TileIndex)> clicked;
  // Runs after the set of tiles in view changed: those that came and those that went.
  std::function<void(const std::vector<TileIndex>& came, const std::vector<TileIndex>& went)> viewChanged;

  // Re-checks which tiles are in view (after a scroll, a resize or new sections).
  void updateView();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  void relayout();
  TileGridMetrics metrics_;
  TileGridLayout layout_;
  std::vector<TileGridLayout::Section> sections_;
  std::set<TileIndex> onScreen_;
};

}  // namespace quorvan::widgets
