#include "QuorvanWidgets/TileGrid.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

namespace quorvan::widgets {

TileGrid::TileGrid(QWidget* parent) : QAbstractScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  verticalScrollBar()->setSingleStep(24);
}

void TileGrid::setSections(std::vector<TileGridLayout::Section> sections) {
  sections_ = std::move(sections);
  relayout();
}

void TileGrid::relayout() {
  layout_.set(sections_, viewport()->width(), metrics_);
  auto* bar = verticalScrollBar();
  bar->setPageStep(viewport()->height());
  bar->setRange(0, std::max(0, static_cast<int>(layout_.contentHeight()) - viewport()->height()));
  viewport()->update();
  updateView();
}

void TileGrid::updateView() {
  double top = verticalScrollBar()->value();
  std::set<TileIndex> now;
  for (const auto& t : layout_.visible(top, top + viewport()->height())) now.insert(t);
  if (now == onScreen_) return;
  std::vector<TileIndex> came, went;
  for (const auto& t : now)
    if (!onScreen_.count(t)) came.push_back(t);
  for (const auto& t : onScreen_)
    if (!now.count(t)) went.push_back(t);
  onScreen_ = std::move(now);
  if (viewChanged) viewChanged(came, went);
}

void TileGrid::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  p.setRenderHint(QPainter::Antialiasing);
  double top = verticalScrollBar()->value();
  double bottom = top + viewport()->height();
  for (std::size_t s = 0; s < layout_.sectionCount(); ++s) {
    auto h = layout_.header(static_cast<int>(s));
    if (h.height > 0 && h.y < bottom && h.y + h.height > top && paintHeader)
      paintHeader(p, QRectF(h.x, h.y - top, h.width, h.height), static_cast<int>(s));
  }
  if (!paintTile) return;
  for (const auto& t : layout_.visible(top, bottom)) {
    auto r = layout_.tile(t);
    paintTile(p, QRectF(r.x, r.y - top, r.width, r.height), t);
  }
}

void TileGrid::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  relayout();
}

void TileGrid::scrollContentsBy(int, int) {
  viewport()->update();
  updateView();
}

void TileGrid::mousePressEvent(QMouseEvent* e) {
  TileIndex at;
  auto pos = e->position();
  if (layout_.hit(pos.x(), pos.y() + verticalScrollBar()->value(), &at) && clicked) {
    clicked(at);
    e->accept();
    return;
  }
  e->ignore();
}

}  // namespace quorvan::widgets
