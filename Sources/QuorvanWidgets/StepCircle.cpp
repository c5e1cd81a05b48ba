#include "QuorvanWidgets/StepCircle.h"

#include <QPainter>

namespace quorvan::widgets {

StepCircle::StepCircle(int number, Mark mark, Inks inks, QWidget* parent)
    : QWidget(parent), number_(number), mark_(mark), inks_(std::move(inks)) {
  setFixedSize(22, 22);
}

void StepCircle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(0.75, 0.75, 20.5, 20.5);
  QFont f = font();
  f.setPointSizeF(10);
  QString text = QString::number(number_);
  QColor ink = inks_.dim;
  switch (mark_) {
    case Mark::done:
      p.setPen(Qt::NoPen);
      p.setBrush(inks_.ok);
      p.drawEllipse(QRectF(0, 0, 22, 22));
      text = QString::fromUtf8("\u2713");
      ink = inks_.okInk;
      f.setBold(true);
      break;
    case Mark::current:
      p.setPen(QPen(inks_.accent, 1.5));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(r);
      ink = inks_.accent;
      f.setBold(true);
      break;
    case Mark::todo:
      p.setPen(QPen(inks_.dim, 1.5));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(r);
      break;
  }
  p.setFont(f);
  p.setPen(ink);
  p.drawText(QRectF(0, 0, 22, 22), Qt::AlignCenter, text);
}

}  // namespace quorvan::widgets
