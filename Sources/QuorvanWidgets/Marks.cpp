#include "QuorvanWidgets/Marks.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>

#include "QuorvanWidgets/SymbolIcons.h"

namespace quorvan::widgets::Marks {

QPainterPath startMark(const QSizeF& size) {
  const double w = size.width();
  const double h = size.height();
  QPainterPath path;
  path.addRoundedRect(QRectF(0.1 * w, 0.16 * h, 0.15 * w, 0.68 * h), 0.03 * w, 0.03 * w);
  QPainterPath triangle;
  triangle.moveTo(0.4 * w, 0.14 * h);
  triangle.lineTo(0.4 * w, 0.86 * h);
  triangle.lineTo(0.94 * w, 0.5 * h);
  triangle.closeSubpath();
  path.addPath(triangle);
  return path;
}

QPainterPath eyeOutline(const QRectF& r) {
  const double h = r.height();
  QPainterPath path;
  path.moveTo(r.left(), r.center().y());
  path.quadTo(QPointF(r.center().x(), r.top() - 0.55 * h), QPointF(r.right(), r.center().y()));
  path.quadTo(QPointF(r.center().x(), r.bottom() + 0.55 * h), QPointF(r.left(), r.center().y()));
  return path;
}

void paintEye(QPainter& p, const QRectF& box, bool dashed, const QColor& ink) {
  const QRectF frame(box.center().x() - 10.5, box.center().y() - 6.5, 21, 13);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPen outline(ink, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
  outline.setMiterLimit(10);
  // Qt measures dashes in pen widths.
  if (dashed) outline.setDashPattern({2.4 / 1.5, 2.4 / 1.5});
  p.setPen(outline);
  p.setBrush(Qt::NoBrush);
  p.drawPath(eyeOutline(frame));
  const QRectF pupil(frame.center().x() - 3.25, frame.center().y() - 3.25, 6.5, 6.5);
  if (dashed) {
    QPen ring(ink, 1.4, Qt::SolidLine, Qt::RoundCap);
    ring.setDashPattern({1.8 / 1.4, 1.9 / 1.4});
    p.setPen(ring);
    p.drawEllipse(pupil);
  } else {
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(pupil);
  }
  p.restore();
}

void paintTile(QPainter& p, const QPointF& origin, const Tile& t) {
  const QRectF square(origin, QSizeF(t.side, t.side));
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient fill(square.topLeft(), t.diagonal ? square.bottomRight() : square.bottomLeft());
  fill.setColorAt(0, t.top);
  fill.setColorAt(1, t.bottom);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(square, t.radius, t.radius);
  if (t.symbol == startMarkSymbol) {
    const QSizeF frame(t.glyph, t.glyph);
    p.translate(square.center() - QPointF(frame.width() / 2, frame.height() / 2));
    p.setBrush(t.ink);
    p.drawPath(startMark(frame));
  } else if (!t.symbol.empty()) {
    const QRectF glyph(square.center().x() - t.glyph / 2, square.center().y() - t.glyph / 2, t.glyph, t.glyph);
    SymbolIcons::paint(p, glyph, t.symbol, t.ink, t.top);
  }
  p.restore();
}

QPixmap tilePixmap(const Tile& tile, double devicePixelRatio) {
  const int px = std::max(1, static_cast<int>(std::ceil(tile.side * devicePixelRatio)));
  QPixmap out(px, px);
  out.fill(Qt::transparent);
  out.setDevicePixelRatio(devicePixelRatio);
  QPainter p(&out);
  paintTile(p, QPointF(0, 0), tile);
  p.end();
  return out;
}

}  // namespace quorvan::widgets::Marks
