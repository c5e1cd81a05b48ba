// FlowLayout: a Qt layout that flows its widgets in wrapping lines at their ideal
// sizes, by `FilterFlow`'s rules (left-aligned lines, items centred within their
// line). Its height follows its width; its ideal size is everything on one line and
// its minimum the widest item. GUI thread only.
#pragma once

#include <QLayout>
#include <QList>
#include <vector>

#include "QuorvanWidgets/FilterFlow.h"

namespace quorvan::widgets {

class FlowLayout : public QLayout {
 public:
  FlowLayout(QWidget* parent, double spacing, double lineSpacing);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  int count() const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  Qt::Orientations expandingDirections() const override { return {}; }
  void setGeometry(const QRect& rect) override;

 private:
  std::vector<FlowSize> sizes() const;
  QList<QLayoutItem*> items_;
  FilterFlow flow_;
};

}  // namespace quorvan::widgets
