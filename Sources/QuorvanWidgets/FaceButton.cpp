#include "QuorvanWidgets/FaceButton.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "QuorvanWidgets/StyleRoles.h"
#include "QuorvanWidgets/SymbolIcons.h"

namespace quorvan::widgets {

FacePart FacePart::label(QString text, QFont font, QColor colour) {
  FacePart p;
  p.kind = Kind::text;
  p.text = std::move(text);
  p.font = std::move(font);
  p.colour = colour;
  return p;
}
FacePart FacePart::column(QString text, QFont font, QColor colour, double width, Qt::Alignment align) {
  FacePart p = label(std::move(text), std::move(font), colour);
  p.width = width;
  p.align = align;
  return p;
}
FacePart FacePart::glyph(std::string name, double points, QColor colour) {
  FacePart p;
  p.kind = Kind::symbol;
  p.symbol = std::move(name);
  p.size = points;
  p.colour = colour;
  return p;
}
FacePart FacePart::dotOf(double diameter, QColor fill) {
  FacePart p;
  p.kind = Kind::dot;
  p.size = diameter;
  p.colour = fill;
  return p;
}
FacePart FacePart::badgeOf(QString text, QFont font, QColor ink, QColor fill, double diameter) {
  FacePart p;
  p.kind = Kind::badge;
  p.text = std::move(text);
  p.font = std::move(font);
  p.colour = ink;
  p.fill = fill;
  p.size = diameter;
  return p;
}
FacePart FacePart::space(double minimum) {
  FacePart p;
  p.kind = Kind::stretch;
  p.size = minimum;
  return p;
}
FacePart FacePart::ruleOf(double height, QColor fill) {
  FacePart p;
  p.kind = Kind::rule;
  p.size = height;
  p.colour = fill;
  return p;
}

Face Face::row(std::vector<FacePart> parts, double spacing) {
  Face f;
  f.lines.push_back(FaceLine{std::move(parts), spacing});
  return f;
}

namespace {

// A symbol drawn "at a font size" takes about that size as its square, as the
// platform's symbol images do.
QSizeF partSize(const FacePart& p) {
  switch (p.kind) {
    case FacePart::Kind::text: {
      const QFontMetricsF m(p.font);
      const double w = p.width > 0 ? p.width : m.horizontalAdvance(p.text);
      return {w, m.height()};
    }
    case FacePart::Kind::symbol: return {p.size, p.size};
    case FacePart::Kind::dot:
    case FacePart::Kind::badge: return {p.size, p.size};
    case FacePart::Kind::stretch: return {p.size, 0};
    case FacePart::Kind::rule: return {0, p.size};
  }
  return {};
}

struct LineMetrics {
  double width = 0;   // natural width (stretches at their minimum, rules none)
  double height = 0;
  int stretches = 0;
};

LineMetrics measure(const FaceLine& line) {
  LineMetrics m;
  bool first = true;
  for (const auto& part : line.parts) {
    const QSizeF s = partSize(part);
    if (!first) m.width += line.spacing;
    first = false;
    m.width += part.leading + s.width();
    m.height = std::max(m.height, s.height());
    if (part.kind == FacePart::Kind::stretch) ++m.stretches;
  }
  return m;
}

QPainterPath shapePath(const Face& face, const QRectF& r) {
  QPainterPath path;
  switch (face.shape) {
    case Face::Shape::none: break;
    case Face::Shape::capsule: {
      const double rad = std::min(r.width(), r.height()) / 2;
      path.addRoundedRect(r, rad, rad);
      break;
    }
    case Face::Shape::rounded: path.addRoundedRect(r, face.radius, face.radius); break;
    case Face::Shape::circle: path.addEllipse(r); break;
  }
  return path;
}

}  // namespace

FaceButton::FaceButton(Face face, QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::ArrowCursor);
  setFocusPolicy(Qt::NoFocus);
  setFace(std::move(face));
}

void FaceButton::setFace(Face face) {
  face_ = std::move(face);
  const QSize hint = sizeHint();
  setFixedSize(hint);
  setText(faceText());
  updateGeometry();
  update();
}

void FaceButton::setInteractive(bool interactive) { setAttribute(Qt::WA_TransparentForMouseEvents, !interactive); }

void FaceButton::onClick(std::function<void()> action) {
  QObject::connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

QString FaceButton::faceText() const {
  QStringList words;
  for (const auto& line : face_.lines)
    for (const auto& part : line.parts)
      if ((part.kind == FacePart::Kind::text || part.kind == FacePart::Kind::badge) && !part.text.isEmpty())
        words << part.text;
  return words.join(' ');
}

QSizeF FaceButton::contentSize() const {
  double w = 0, h = 0;
  bool first = true;
  for (const auto& line : face_.lines) {
    const LineMetrics m = measure(line);
    w = std::max(w, m.width);
    if (!first) h += face_.lineSpacing;
    first = false;
    h += m.height;
  }
  return {w, h};
}

QSize FaceButton::sizeHint() const {
  const QSizeF content = contentSize();
  double w = content.width() + face_.padding.left() + face_.padding.right();
  double h = content.height() + face_.padding.top() + face_.padding.bottom();
  if (face_.fixed.width() > 0) w = face_.fixed.width();
  if (face_.fixed.height() > 0) h = face_.fixed.height();
  return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h))};
}

void FaceButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QRectF bounds = QRectF(rect());

  if (face_.shape != Face::Shape::none) {
    const double inset = face_.strokeWidth / 2;
    const QPainterPath fillPath = shapePath(face_, bounds);
    p.fillPath(fillPath, face_.fill);
    if (face_.strokeWidth > 0 && face_.stroke.alpha() > 0) {
      QPen pen(face_.stroke, face_.strokeWidth);
      if (face_.dashed) pen.setDashPattern({3.0 / face_.strokeWidth, 3.0 / face_.strokeWidth});
      pen.setCapStyle(Qt::FlatCap);
      p.setPen(pen);
      p.setBrush(Qt::NoBrush);
      p.drawPath(shapePath(face_, bounds.adjusted(inset, inset, -inset, -inset)));
    }
  }

  // The content box: the padded area, with the natural content placed inside it as the
  // content alignment says (a fixed size may leave room around it).
  const QRectF inner = bounds.marginsRemoved(face_.padding);
  const QSizeF natural = contentSize();
  double top = inner.top();
  if (face_.contentAlign & Qt::AlignVCenter) top = inner.top() + (inner.height() - natural.height()) / 2;
  else if (face_.contentAlign & Qt::AlignBottom) top = inner.bottom() - natural.height();
  double boxLeft = inner.left();
  double boxWidth = inner.width();
  if (face_.fixed.width() <= 0 && face_.contentAlign & Qt::AlignHCenter) {
    boxLeft = inner.left() + (inner.width() - natural.width()) / 2;
    boxWidth = natural.width();
  }

  const QColor knockout = face_.fill.alpha() == 255 ? face_.fill : Roles::windowBackground();
  double y = top;
  for (const auto& line : face_.lines) {
    const LineMetrics m = measure(line);
    // A line with a flexible space spans the box; others keep their width and align.
    const double lineWidth = m.stretches > 0 ? boxWidth : m.width;
    double x = boxLeft;
    if (m.stretches == 0) {
      const bool centre = (face_.lineAlign & Qt::AlignHCenter) || (face_.contentAlign & Qt::AlignHCenter);
      if (centre) x = boxLeft + (boxWidth - m.width) / 2;
      else if (face_.contentAlign & Qt::AlignRight) x = boxLeft + boxWidth - m.width;
    }
    const double extra = m.stretches > 0 ? std::max(0.0, lineWidth - m.width) / m.stretches : 0;
    bool first = true;
    for (const auto& part : line.parts) {
      if (!first) x += line.spacing;
      first = false;
      x += part.leading;
      const QSizeF s = partSize(part);
      const double cy = y + m.height / 2;
      switch (part.kind) {
        case FacePart::Kind::text: {
          p.setFont(part.font);
          p.setPen(part.colour);
          const QRectF box(x, cy - s.height() / 2, s.width(), s.height());
          p.drawText(box, static_cast<int>(part.align | Qt::AlignVCenter) | Qt::TextSingleLine, part.text);
          x += s.width();
          break;
        }
        case FacePart::Kind::symbol:
          SymbolIcons::paint(p, QRectF(x, cy - s.height() / 2, s.width(), s.height()), part.symbol, part.colour, knockout);
          x += s.width();
          break;
        case FacePart::Kind::dot:
          p.setPen(Qt::NoPen);
          p.setBrush(part.colour);
          p.drawEllipse(QRectF(x, cy - s.height() / 2, s.width(), s.height()));
          x += s.width();
          break;
        case FacePart::Kind::badge: {
          const QRectF box(x, cy - s.height() / 2, s.width(), s.height());
          p.setPen(Qt::NoPen);
          p.setBrush(part.fill);
          p.drawEllipse(box);
          p.setFont(part.font);
          p.setPen(part.colour);
          p.drawText(box, Qt::AlignCenter, part.text);
          x += s.width();
          break;
        }
        case FacePart::Kind::stretch: x += s.width() + extra; break;
        case FacePart::Kind::rule:
          // A rule spans the content: the underline of a tab is as wide as its words.
          p.fillRect(QRectF(boxLeft, cy - s.height() / 2, boxWidth, s.height()), part.colour);
          break;
      }
    }
    y += m.height + face_.lineSpacing;
  }
  // A button the keyboard reaches shows that the keyboard is on it.
  if (hasFocus()) {
    p.setPen(QPen(Roles::accent(), 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shapePath(face_, bounds.adjusted(1, 1, -1, -1)));
  }
}

}  // namespace quorvan::widgets
