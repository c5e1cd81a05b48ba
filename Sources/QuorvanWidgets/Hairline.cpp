#include "QuorvanWidgets/Hairline.h"

#include <QPainter>

#include "QuorvanWidgets/StyleRoles.h"

namespace quorvan::widgets {

Hairline::Hairline(QWidget* parent, Qt::Orientation orientation) : QWidget(parent) {
  if (orientation == Qt::Horizontal) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  } else {
    setFixedWidth(1);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  }
}

void Hairline::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Roles::separator()); }

}  // namespace quorvan::widgets
