#include "QuorvanWidgets/ListColumn.h"

#include <QWidget>
#include <algorithm>

namespace quorvan::widgets {

ListColumn::ListColumn(QWidget* parent, int spacing) : QLayout(parent), gap_(spacing) {
  setContentsMargins(0, 0, 0, 0);
}

ListColumn::~ListColumn() {
  while (auto* item = takeAt(0)) delete item;
}

void ListColumn::addItem(QLayoutItem* item) {
  items_.append(item);
  // The kept heights stay good: the new item is measured when next asked.
  QLayout::invalidate();
}

QLayoutItem* ListColumn::itemAt(int index) const { return index >= 0 && index < items_.size() ? items_[index] : nullptr; }

QLayoutItem* ListColumn::takeAt(int index) {
  if (index < 0 || index >= items_.size()) return nullptr;
  width_ = -1;  // the heights after it move up: measured again
  heights_.clear();
  return items_.takeAt(index);
}

int ListColumn::count() const { return static_cast<int>(items_.size()); }

// Only a change of width measures again; the item-by-item changes a card makes to itself
// are not looked for, as the list's cards do not change once built.
void ListColumn::invalidate() { QLayout::invalidate(); }

void ListColumn::measure(int width) const {
  if (width != width_) {
    width_ = width;
    heights_.clear();
    total_ = 0;
  }
  for (auto i = static_cast<qsizetype>(heights_.size()); i < items_.size(); ++i) {
    auto* item = items_[i];
    // A widget appended but not shown yet is measured once it is (its showing lays the
    // column out again).
    if (item->isEmpty()) break;
    const int h = item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
    heights_.push_back(h);
    total_ += h + (i > 0 ? gap_ : 0);
  }
}

QSize ListColumn::sizeHint() const {
  int w = 0;
  for (auto* item : items_) w = std::max(w, item->sizeHint().width());
  return {w, heightForWidth(w)};
}

QSize ListColumn::minimumSize() const { return {0, 0}; }

int ListColumn::heightForWidth(int width) const {
  measure(width);
  return total_;
}

void ListColumn::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  measure(rect.width());
  int y = rect.top();
  for (qsizetype i = 0; i < items_.size(); ++i) {
    const auto k = static_cast<std::size_t>(i);
    const int h = k < heights_.size() ? heights_[k] : 0;
    const QRect at(rect.left(), y, rect.width(), h);
    if (items_[i]->geometry() != at) items_[i]->setGeometry(at);
    y += h + gap_;
  }
}

}  // namespace quorvan::widgets
