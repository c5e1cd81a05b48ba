#include "QuorvanWidgets/AdaptiveGrid.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

namespace quorvan::widgets {

AdaptiveGrid::AdaptiveGrid(double minimumColumn, double columnGap, double rowGap, QWidget* parent)
    : QLayout(parent), minimum_(minimumColumn), columnGap_(columnGap), rowGap_(rowGap) {
  setContentsMargins(0, 0, 0, 0);
}

AdaptiveGrid::~AdaptiveGrid() {
  for (auto* item : items_) delete item;
}

int AdaptiveGrid::columnsFor(double width, double minimumColumn, double columnGap) {
  if (minimumColumn <= 0) return 1;
  return std::max(1, static_cast<int>(std::floor((width + columnGap) / (minimumColumn + columnGap))));
}

QLayoutItem* AdaptiveGrid::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* AdaptiveGrid::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[static_cast<std::size_t>(index)];
  items_.erase(items_.begin() + index);
  return item;
}

QSize AdaptiveGrid::sizeHint() const { return minimumSize(); }

QSize AdaptiveGrid::minimumSize() const {
  int w = 0;
  for (auto* item : items_) w = std::max(w, item->minimumSize().width());
  return {std::max(w, static_cast<int>(minimum_)), heightForWidth(static_cast<int>(minimum_))};
}

int AdaptiveGrid::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

void AdaptiveGrid::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int AdaptiveGrid::arrange(const QRect& rect, bool apply) const {
  const int cols = columnsFor(rect.width(), minimum_, columnGap_);
  const double colWidth = (rect.width() - columnGap_ * (cols - 1)) / cols;
  double y = rect.y();
  for (std::size_t start = 0; start < items_.size(); start += static_cast<std::size_t>(cols)) {
    int rowHeight = 0;
    const std::size_t end = std::min(items_.size(), start + static_cast<std::size_t>(cols));
    for (std::size_t i = start; i < end; ++i) {
      QLayoutItem* item = items_[i];
      const int w = static_cast<int>(colWidth);
      const int h = item->hasHeightForWidth() ? item->heightForWidth(w) : item->sizeHint().height();
      rowHeight = std::max(rowHeight, h);
    }
    for (std::size_t i = start; i < end; ++i) {
      if (!apply) continue;
      const double x = rect.x() + (colWidth + columnGap_) * static_cast<double>(i - start);
      QLayoutItem* item = items_[i];
      const int w = static_cast<int>(colWidth);
      const int h = item->hasHeightForWidth() ? item->heightForWidth(w) : item->sizeHint().height();
      item->setGeometry(QRect(static_cast<int>(x), static_cast<int>(y), w, h));
    }
    y += rowHeight + (end < items_.size() ? rowGap_ : 0);
  }
  return static_cast<int>(y - rect.y());
}

}  // namespace quorvan::widgets
