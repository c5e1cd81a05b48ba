// Small builders of face parts and texts that every bench view uses, so a candidate
// reads as the list of its parts: words at a size and weight in an ink, a symbol, a
// flexible space.
#pragma once

#include <QString>
#include <string>

#include "QuorvanWidgets/FaceButton.h"
#include "QuorvanWidgets/StyleRoles.h"

namespace quorvan::settings::bench {

namespace Roles = widgets::Roles;
using widgets::Face;
using widgets::FacePart;

inline FacePart words(const QString& text, double points, QFont::Weight weight, const QColor& ink,
                      bool monospaced = false) {
  return FacePart::label(text, Roles::font(points, weight, monospaced), ink);
}
inline FacePart symbol(const std::string& name, double points, const QColor& ink) {
  return FacePart::glyph(name, points, ink);
}
inline FacePart flexible(double minimum = 0) { return FacePart::space(minimum); }

// A one-line face padded and laid on a shape.
inline Face padded(std::vector<FacePart> parts, double spacing, double padX, double padY) {
  Face f = Face::row(std::move(parts), spacing);
  f.padding = QMarginsF(padX, padY, padX, padY);
  return f;
}
inline Face capsule(Face f, const QColor& fill, const QColor& stroke = Qt::transparent, double strokeWidth = 0) {
  f.shape = Face::Shape::capsule;
  f.fill = fill;
  f.stroke = stroke;
  f.strokeWidth = strokeWidth;
  return f;
}
inline Face rounded(Face f, double radius, const QColor& fill, const QColor& stroke = Qt::transparent,
                    double strokeWidth = 0) {
  f.shape = Face::Shape::rounded;
  f.radius = radius;
  f.fill = fill;
  f.stroke = stroke;
  f.strokeWidth = strokeWidth;
  return f;
}
inline QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace quorvan::settings::bench
