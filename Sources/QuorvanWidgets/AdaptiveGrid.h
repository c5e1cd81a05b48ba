// AdaptiveGrid: a layout of equal columns that fits as many columns of at least a
// minimum width as its width allows (with fixed gaps between them) and shares the width
// out evenly; items fill it row by row in order, each row as tall as its tallest item.
#pragma once

#include <QLayout>
#include <vector>

namespace quorvan::widgets {

class AdaptiveGrid : public QLayout {
 public:
  AdaptiveGrid(double minimumColumn, double columnGap, double rowGap, QWidget* parent = nullptr);
  ~AdaptiveGrid() override;

  // How many columns fit in a content width.
  static int columnsFor(double width, double minimumColumn, double columnGap);
  int columns() const { return columnsFor(geometry().width(), minimum_, columnGap_); }

  void addItem(QLayoutItem* item) override { items_.push_back(item); }
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  void setGeometry(const QRect& rect) override;
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

 private:
  int arrange(const QRect& rect, bool apply) const;
  double minimum_, columnGap_, rowGap_;
  std::vector<QLayoutItem*> items_;
};

}  // namespace quorvan::widgets
