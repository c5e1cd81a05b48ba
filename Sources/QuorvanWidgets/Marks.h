// Marks: the product's own vector marks and the coloured symbol tiles.
// - startMark: the start mark (a bar, then a triangle pointing right) for a size; only the
//   size counts, the path starts at the origin.
// - eyeOutline: the lids of an eye, two quadratic curves from the left edge at mid-height
//   to the right edge and back, peaking just outside the rectangle.
// - paintEye: the tier glyph, 21 by 13 points centred in a box: the outline (1.5 wide,
//   round caps) and a 6.5-point pupil; solid, or dashed (2.4/2.4) with a dashed ring
//   (1.4 wide, 1.8/1.9) for the tier that keeps usage only.
// - paintTile: a rounded square filled with a two-colour gradient with a symbol (or the
//   start mark, "quorvan.start") centred on it in white.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPixmap>
#include <QRectF>
#include <QSizeF>
#include <string>

class QPainter;

namespace quorvan::widgets::Marks {

inline constexpr const char* startMarkSymbol = "quorvan.start";

QPainterPath startMark(const QSizeF& size);
QPainterPath eyeOutline(const QRectF& rect);
void paintEye(QPainter& painter, const QRectF& box, bool dashed, const QColor& ink);

struct Tile {
  double side = 22;
  double radius = 6;
  QColor top;
  QColor bottom;
  bool diagonal = false;  // top-leading to bottom-trailing; else top to bottom
  std::string symbol;
  double glyph = 14;  // the symbol's square, points
  QColor ink = Qt::white;
};
void paintTile(QPainter& painter, const QPointF& origin, const Tile& tile);
QPixmap tilePixmap(const Tile& tile, double devicePixelRatio = 1.0);

}  // namespace quorvan::widgets::Marks
