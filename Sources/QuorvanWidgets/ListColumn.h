// ListColumn: a vertical layout for long lists (the memories list's cards). Each item's
// height at the column's width is measured once and kept, so laying the column out
// again after an item is appended measures the new item only; a new width measures
// them all again. Items keep their full width. GUI thread only.
#pragma once

#include <QLayout>
#include <QList>
#include <vector>

namespace quorvan::widgets {

class ListColumn : public QLayout {
 public:
  ListColumn(QWidget* parent, int spacing);
  ~ListColumn() override;

  void addItem(QLayoutItem* item) override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  int count() const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
  void setGeometry(const QRect& rect) override;
  void invalidate() override;

 private:
  // Measures the items not yet measured at `width` (all of them at a new width).
  void measure(int width) const;
  QList<QLayoutItem*> items_;
  int gap_;
  mutable int width_ = -1;            // the width the heights were measured at
  mutable std::vector<int> heights_;  // per item, in order, at width_
  mutable int total_ = 0;
};

}  // namespace quorvan::widgets
