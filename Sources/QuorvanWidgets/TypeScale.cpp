#include "QuorvanWidgets/TypeScale.h"

#include <QFontDatabase>
#include <array>
#include <utility>

namespace quorvan::widgets::TypeScale {

double heroGlyph(std::string_view symbol) {
  static constexpr std::array<std::pair<std::string_view, double>, 10> table{{
      {"record.circle.fill", 25},
      {"circle.lefthalf.filled", 23.5},
      {"eye.slash.fill", 18},
      {"nosign", 20},
      {"lock.shield.fill", 24.5},
      {"cpu.fill", 24},
      {"sparkles", 21.5},
      {"key.fill", 19.5},
      {"rectangle.stack.fill", 21.5},
      {"bolt.fill", 21.5},
  }};
  for (const auto& [name, size] : table) {
    if (name == symbol) return size;
  }
  return iconHero;
}

QFont sized(double points, QFont::Weight weight) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  // Design points are device-independent pixels; Qt's points are 1/72 inch at 96 dpi.
  f.setPointSizeF(points * 0.75);
  f.setWeight(weight);
  return f;
}

QFont font(Role role) {
  switch (role) {
    case Role::masthead: return sized(masthead, QFont::DemiBold);
    case Role::hero: return sized(hero, QFont::DemiBold);
    case Role::rowTitle: return sized(rowTitle, QFont::DemiBold);
    case Role::body: return sized(body);
    case Role::detail: return sized(detail);
    case Role::meta: return sized(meta);
    case Role::mono: {
      QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
      f.setPointSizeF(mono * 0.75);
      f.setWeight(QFont::Normal);
      return f;
    }
  }
  return sized(body);
}

}  // namespace quorvan::widgets::TypeScale
