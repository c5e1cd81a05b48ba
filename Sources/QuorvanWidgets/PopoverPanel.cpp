#include "QuorvanWidgets/PopoverPanel.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "QuorvanWidgets/StyleRoles.h"

namespace quorvan::widgets {

namespace {
constexpr int kArrow = 7;  // the arrow's height above the sheet
}

PopoverPanel::PopoverPanel(QWidget* anchor, double width, double inset)
    : QFrame(anchor, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint), anchor_(anchor) {
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedWidth(static_cast<int>(width));
  body_ = new QVBoxLayout(this);
  const int in = static_cast<int>(inset);
  body_->setContentsMargins(in, in + kArrow, in, in);
  body_->setSpacing(0);
  body_->setSizeConstraint(QLayout::SetMinAndMaxSize);
}

void PopoverPanel::showUnderAnchor() {
  adjustSize();
  if (anchor_) {
    const QPoint below = anchor_->mapToGlobal(QPoint(anchor_->width() / 2, anchor_->height()));
    move(below.x() - width() / 2, below.y());
  }
  show();
}

void PopoverPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF sheet = QRectF(rect()).adjusted(0.5, kArrow + 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(sheet, 10, 10);
  QPainterPath arrow;
  const double cx = sheet.center().x();
  arrow.moveTo(cx - kArrow - 2, sheet.top() + 1);
  arrow.lineTo(cx, sheet.top() - kArrow + 1);
  arrow.lineTo(cx + kArrow + 2, sheet.top() + 1);
  arrow.closeSubpath();
  path = path.united(arrow);
  p.setPen(QPen(Roles::separator(), 1));
  p.setBrush(Roles::controlBackground());
  p.drawPath(path);
}

void PopoverPanel::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  if (dismissed_) dismissed_();
}

}  // namespace quorvan::widgets
