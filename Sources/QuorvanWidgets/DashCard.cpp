#include "QuorvanWidgets/DashCard.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVBoxLayout>

#include "QuorvanWidgets/Theme.h"

namespace quorvan::widgets {

namespace {
QColor pick(double dr, double dg, double db, double lr, double lg, double lb) {
  return Theme::shared().isDark() ? QColor::fromRgbF(float(dr), float(dg), float(db))
                                  : QColor::fromRgbF(float(lr), float(lg), float(lb));
}
}  // namespace

QColor DashAccents::you() { return pick(0.541, 0.541, 0.941, 0.357, 0.357, 0.839); }
QColor DashAccents::ai() { return pick(0.941, 0.706, 0.361, 0.878, 0.569, 0.184); }
QColor DashAccents::scroll() { return pick(0.541, 0.576, 0.651, 0.431, 0.467, 0.529); }

DashCard::DashCard(std::optional<QColor> tint, QPointF corner, bool fillHeight, std::optional<int> height, QWidget* parent)
    : QWidget(parent), tint_(std::move(tint)), corner_(corner), fillHeight_(fillHeight) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(18, 18, 18, 18);
  if (height) setFixedHeight(*height);
  setSizePolicy(QSizePolicy::Expanding, fillHeight ? QSizePolicy::Expanding : QSizePolicy::Preferred);
}

void DashCard::setContent(QWidget* content) {
  // The layout holds only the content and the stretch under it: both go, so that
  // stretches never pile up above the next content and push it down the card.
  while (QLayoutItem* item = layout_->takeAt(0)) delete item;
  if (content_) {
    // Out of the tree now, deleted later: the old content may be inside its own signal.
    content_->hide();
    content_->setParent(nullptr);
    content_->deleteLater();
  }
  content_ = content;
  if (!content_) return;
  // A fixed-height card that does not fill centres its content; otherwise it hugs the top.
  const Qt::Alignment vertical = (maximumHeight() < QWIDGETSIZE_MAX && !fillHeight_) ? Qt::AlignVCenter : Qt::AlignTop;
  layout_->addWidget(content_, 0, vertical);
  if (!(maximumHeight() < QWIDGETSIZE_MAX && !fillHeight_)) layout_->addStretch(1);
}

void DashCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(r, 15, 15);
  p.setClipPath(shape);
  const bool dark = Theme::shared().isDark();
  // The flat stand-in for the platform's regular material, then the 14% black layer.
  p.fillPath(shape, dark ? QColor(255, 255, 255, 18) : QColor(255, 255, 255, 150));
  p.fillPath(shape, QColor(0, 0, 0, 36));
  if (tint_) {
    const QPointF at(r.left() + corner_.x() * r.width(), r.top() + corner_.y() * r.height());
    QRadialGradient glow(at, 260);
    QColor inner = *tint_;
    inner.setAlphaF(0.14f);
    QColor outer = *tint_;
    outer.setAlphaF(0);
    glow.setColorAt(8.0 / 260.0, inner);
    glow.setColorAt(1, outer);
    p.fillPath(shape, glow);
  }
  QColor edge = palette().color(QPalette::WindowText);
  edge.setAlphaF(0.07f);
  p.setClipping(false);
  p.setPen(QPen(edge, 1));
  p.drawPath(shape);
}

}  // namespace quorvan::widgets
