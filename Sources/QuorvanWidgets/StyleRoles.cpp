#include "QuorvanWidgets/StyleRoles.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <algorithm>

#include "QuorvanWidgets/Theme.h"

namespace quorvan::widgets::Roles {

namespace {
bool dark() { return Theme::shared().isDark(); }
}  // namespace

QColor withAlpha(QColor base, double alpha) {
  base.setAlphaF(static_cast<float>(base.alphaF() * alpha));
  return base;
}

QColor accent(double alpha) {
  return withAlpha(dark() ? QColor(0x0A, 0x84, 0xFF) : QColor(0x00, 0x7A, 0xFF), alpha);
}
QColor primary(double alpha) { return withAlpha(Theme::shared().ink(), alpha); }
// The lower levels are the primary ink at the platform's usual fractions, so they keep
// reading as one family on any background.
QColor secondary() { return primary(dark() ? 0.55 : 0.50); }
QColor tertiary() { return primary(dark() ? 0.25 : 0.26); }
QColor quaternary() { return primary(dark() ? 0.10 : 0.10); }
QColor white(double alpha) { return QColor::fromRgbF(1, 1, 1, static_cast<float>(alpha)); }
QColor black(double alpha) { return QColor::fromRgbF(0, 0, 0, static_cast<float>(alpha)); }
QColor windowBackground() { return dark() ? QColor(0x1E, 0x1E, 0x1E) : QColor(0xEC, 0xEC, 0xEC); }
QColor controlBackground() { return dark() ? QColor(0x28, 0x28, 0x28) : QColor(0xFF, 0xFF, 0xFF); }
QColor separator() { return dark() ? QColor::fromRgbF(1, 1, 1, 0.10f) : QColor::fromRgbF(0, 0, 0, 0.10f); }
QColor selectedContentBackground() { return dark() ? QColor(0x00, 0x58, 0xD0) : QColor(0x00, 0x64, 0xE1); }

QColor hue(Hue which, double alpha) {
  const bool d = dark();
  QColor c;
  switch (which) {
    case Hue::blue: c = d ? QColor(0x0A, 0x84, 0xFF) : QColor(0x00, 0x7A, 0xFF); break;
    case Hue::purple: c = d ? QColor(0xBF, 0x5A, 0xF2) : QColor(0xAF, 0x52, 0xDE); break;
    case Hue::orange: c = d ? QColor(0xFF, 0x9F, 0x0A) : QColor(0xFF, 0x95, 0x00); break;
    case Hue::teal: c = d ? QColor(0x40, 0xC8, 0xE0) : QColor(0x30, 0xB0, 0xC7); break;
    case Hue::red: c = d ? QColor(0xFF, 0x45, 0x3A) : QColor(0xFF, 0x3B, 0x30); break;
    case Hue::yellow: c = d ? QColor(0xFF, 0xD6, 0x0A) : QColor(0xFF, 0xCC, 0x00); break;
    case Hue::green: c = d ? QColor(0x30, 0xD1, 0x58) : QColor(0x28, 0xCD, 0x41); break;
  }
  return withAlpha(c, alpha);
}

QFont font(double points, QFont::Weight weight, bool monospaced) {
  QFont f = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
  f.setPixelSize(std::max(1, static_cast<int>(points + 0.5)));
  f.setWeight(weight);
  return f;
}

}  // namespace quorvan::widgets::Roles
