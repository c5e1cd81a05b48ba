#include "QuorvanWidgets/FlowLayout.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

namespace quorvan::widgets {

FlowLayout::FlowLayout(QWidget* parent, double spacing, double lineSpacing) : QLayout(parent) {
  flow_.spacing = spacing;
  flow_.lineSpacing = lineSpacing;
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  while (auto* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }
QLayoutItem* FlowLayout::itemAt(int index) const { return index >= 0 && index < items_.size() ? items_[index] : nullptr; }
QLayoutItem* FlowLayout::takeAt(int index) { return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr; }
int FlowLayout::count() const { return static_cast<int>(items_.size()); }

// Hidden widgets take no place on a line.
std::vector<FlowSize> FlowLayout::sizes() const {
  std::vector<FlowSize> out;
  for (auto* item : items_) {
    const QSize s = item->isEmpty() ? QSize(0, 0) : item->sizeHint();
    out.push_back({static_cast<double>(s.width()), static_cast<double>(s.height())});
  }
  return out;
}

QSize FlowLayout::sizeHint() const {
  const auto s = flow_.sizeThatFits(sizes(), std::nullopt);
  const QMargins m = contentsMargins();
  return QSize(static_cast<int>(std::ceil(s.width)), static_cast<int>(std::ceil(s.height))) +
         QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::minimumSize() const {
  double widest = 0;
  for (const auto& s : sizes()) widest = std::max(widest, s.width);
  const QMargins m = contentsMargins();
  return QSize(static_cast<int>(std::ceil(widest)) + m.left() + m.right(), 0);
}

int FlowLayout::heightForWidth(int width) const {
  const QMargins m = contentsMargins();
  const double inner = std::max(0, width - m.left() - m.right());
  return static_cast<int>(std::ceil(flow_.sizeThatFits(sizes(), inner).height)) + m.top() + m.bottom();
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const QRect inner = rect.marginsRemoved(contentsMargins());
  const auto s = sizes();
  const auto at = flow_.place(s, inner.x(), inner.y(), inner.width());
  for (int i = 0; i < items_.size(); ++i) {
    const auto k = static_cast<std::size_t>(i);
    items_[i]->setGeometry(QRect(QPoint(static_cast<int>(std::lround(at[k].x)), static_cast<int>(std::lround(at[k].y))),
                                 QSize(static_cast<int>(s[k].width), static_cast<int>(s[k].height))));
  }
}

}  // namespace quorvan::widgets
