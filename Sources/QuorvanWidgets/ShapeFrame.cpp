#include "QuorvanWidgets/ShapeFrame.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace quorvan::widgets {

ShapeFrame::ShapeFrame(ShapeStyle style, QWidget* parent) : QWidget(parent), style_(style) {}

void ShapeFrame::setStyle(ShapeStyle style) {
  style_ = style;
  update();
}

namespace {
QPainterPath pathFor(const ShapeStyle& s, const QRectF& r) {
  QPainterPath path;
  switch (s.shape) {
    case ShapeStyle::Shape::rectangle: path.addRect(r); break;
    case ShapeStyle::Shape::capsule: {
      const double rad = std::min(r.width(), r.height()) / 2;
      path.addRoundedRect(r, rad, rad);
      break;
    }
    case ShapeStyle::Shape::rounded: path.addRoundedRect(r, s.radius, s.radius); break;
  }
  return path;
}
}  // namespace

void ShapeFrame::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF r = QRectF(rect());
  if (style_.shadow.alpha() > 0) {
    // A soft shadow: fading copies of the shape, three points down, under a shape
    // shortened by as much so the shadow stays inside the widget.
    r.adjust(0, 0, 0, -3);
    for (int i = 0; i < 3; ++i) {
      QColor c = style_.shadow;
      c.setAlphaF(style_.shadow.alphaF() / 3);
      p.fillPath(pathFor(style_, r.translated(0, 1 + i)), c);
    }
  }
  p.fillPath(pathFor(style_, r), style_.fill);
  if (style_.strokeWidth > 0 && style_.stroke.alpha() > 0) {
    const double in = style_.strokeWidth / 2;
    QPen pen(style_.stroke, style_.strokeWidth);
    pen.setCapStyle(Qt::FlatCap);
    if (style_.dashed) pen.setDashPattern({3.0 / style_.strokeWidth, 3.0 / style_.strokeWidth});
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(pathFor(style_, r.adjusted(in, in, -in, -in)));
  }
}

}  // namespace quorvan::widgets
