#include "QuorvanWidgets/PebbleIcon.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>
#include <algorithm>

#include "QuorvanWidgets/SymbolIcons.h"
#include "QuorvanWidgets/Theme.h"

namespace quorvan::widgets {

namespace {

struct Pebble {
  double x, y, r;
};
// Centres and radii in an 18-point square with its origin at the bottom left; each
// pebble is 1.12 times wider than high, smaller towards the top right.
constexpr Pebble pebbles[] = {{4.79, 4.82, 3.67}, {10.03, 9.43, 2.62}, {13.56, 12.96, 1.89}, {15.89, 15.55, 1.26}};
constexpr int traySizes[] = {16, 22, 24, 32, 48, 64};

QImage blank(int pixels) {
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

// The status row is a disabled item, and Qt greys a disabled item's icon: give the
// glyph for that mode too, so the dot stays red.
QIcon keepsItsRed(const QImage& image) {
  QIcon icon;
  const QPixmap pixmap = QPixmap::fromImage(image);
  icon.addPixmap(pixmap, QIcon::Normal);
  icon.addPixmap(pixmap, QIcon::Disabled);
  return icon;
}

}  // namespace

QImage PebbleIcon::trail(bool filled, int pixels, const QColor& ink) {
  QImage image = blank(pixels);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const double scale = pixels / 18.0;
  // Flip to the drawing's bottom-left origin.
  p.translate(0, pixels);
  p.scale(scale, -scale);
  for (const auto& pebble : pebbles) {
    QRectF oval(pebble.x - 1.12 * pebble.r, pebble.y - pebble.r, 2.24 * pebble.r, 2 * pebble.r);
    if (filled) {
      p.setPen(Qt::NoPen);
      p.setBrush(ink);
      p.drawEllipse(oval);
    } else {
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(ink, 1.2));
      p.drawEllipse(oval.adjusted(0.6, 0.6, -0.6, -0.6));
    }
  }
  return image;
}

QImage PebbleIcon::alert(int pixels, const QColor& ink) {
  QImage image = blank(pixels);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = pixels / 18.0;
  p.scale(s, s);
  p.setPen(QPen(ink, 1.6));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(1.8, 1.8, 14.4, 14.4));
  p.setPen(QPen(ink, 1.9, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(9, 5.2), QPointF(9, 10.2));
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  p.drawEllipse(QPointF(9, 12.9), 1.1, 1.1);
  return image;
}

QIcon PebbleIcon::trailIcon(bool filled, const QColor& ink) {
  QIcon icon;
  for (int size : traySizes) icon.addPixmap(QPixmap::fromImage(trail(filled, size, ink)));
  return icon;
}

QIcon PebbleIcon::alertIcon(const QColor& ink) {
  QIcon icon;
  for (int size : traySizes) icon.addPixmap(QPixmap::fromImage(alert(size, ink)));
  return icon;
}

QIcon MenuGlyph::recDot() {
  QImage image = blank(28);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(2, 2);
  p.setPen(Qt::NoPen);
  p.setBrush(Theme::recordRed());
  p.drawEllipse(QRectF(2, 2, 10, 10));
  p.end();
  return keepsItsRed(image);
}

QIcon MenuGlyph::pausedRing() {
  QImage image = blank(28);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(2, 2);
  p.setPen(QPen(Theme::recordRed(), 1.2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(2.5, 2.5, 9, 9));
  p.end();
  return keepsItsRed(image);
}

QIcon MenuGlyph::dimmed(const std::string& symbol, const QColor& ink, double opacity, double points) {
  QColor faded = ink;
  faded.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0) * ink.alphaF()));
  QIcon icon;
  for (double ratio : {1.0, 2.0}) icon.addPixmap(SymbolIcons::pixmap(symbol, points, faded, Qt::transparent, ratio));
  return icon;
}

}  // namespace quorvan::widgets
