#include "FacesCommon.h"

#include <QHBoxLayout>

#include "QuorvanWidgets/StyleRoles.h"
#include "QuorvanWidgets/SymbolIcons.h"

namespace quorvan::faces {

namespace R = widgets::Roles;

QString q(const std::string& v) { return QString::fromStdString(v); }
std::string s(const QString& v) { return v.toStdString(); }

QColor inkColour(Ink ink, double alpha) {
  QColor c;
  switch (ink) {
    case Ink::primary: c = R::primary(); break;
    case Ink::secondary: c = R::secondary(); break;
    case Ink::tertiary: c = R::tertiary(); break;
    case Ink::quaternary: c = R::quaternary(); break;
    case Ink::accent: c = R::accent(); break;
    case Ink::white: c = R::white(); break;
  }
  return R::withAlpha(c, alpha);
}

namespace {
void paint(QWidget* w, Ink ink) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, inkColour(ink));
  p.setColor(QPalette::ButtonText, inkColour(ink));
  p.setColor(QPalette::Text, inkColour(ink));
  w->setPalette(p);
}
}  // namespace

QLabel* text(const std::string& value, double points, Ink ink, QFont::Weight weight, bool mono, bool wrap,
             QWidget* parent) {
  auto* l = new QLabel(q(value), parent);
  l->setFont(R::font(points, weight, mono));
  l->setWordWrap(wrap);
  l->setTextFormat(Qt::PlainText);
  paint(l, ink);
  return l;
}

QPushButton* plainButton(const std::string& label, double points, Ink ink, QWidget* parent) {
  auto* b = new QPushButton(q(label), parent);
  b->setFlat(true);
  b->setFont(R::font(points));
  b->setCursor(Qt::PointingHandCursor);
  paint(b, ink);
  return b;
}

QLabel* symbol(const std::string& name, double points, const QColor& ink, QWidget* parent) {
  auto* l = new QLabel(parent);
  const double ratio = parent ? parent->devicePixelRatioF() : 1.0;
  l->setPixmap(widgets::SymbolIcons::pixmap(name, points, ink, Qt::transparent, ratio));
  l->setFixedSize(static_cast<int>(points + 2), static_cast<int>(points + 2));
  l->setAlignment(Qt::AlignCenter);
  return l;
}

QWidget* strip(const std::string& sentence, bool warn, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(warn ? "warnStrip" : "okStrip");
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(9);
  h->addWidget(symbol(warn ? "exclamationmark.triangle.fill" : "checkmark.circle.fill", 13, inkColour(Ink::secondary), row),
               0, Qt::AlignTop);
  auto* words = text(sentence, 15, Ink::secondary);
  words->setObjectName("stripText");
  h->addWidget(words, 1);
  return row;
}

}  // namespace quorvan::faces
