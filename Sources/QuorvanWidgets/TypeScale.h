// TypeScale: the apps' point sizes and the fonts built on them, and the size at which a
// header tile draws a given symbol (some symbols fill their square more than others, so
// each is sized to look the same weight on a tile). Sizes are in points of the designs,
// which the apps draw one to one as device-independent pixels.
#pragma once

#include <QFont>
#include <string_view>

namespace quorvan::widgets::TypeScale {

inline constexpr double masthead = 20;
inline constexpr double hero = 17;
inline constexpr double rowTitle = 15;
inline constexpr double body = 15;
inline constexpr double detail = 13;
inline constexpr double meta = 12;
inline constexpr double mono = 15;
inline constexpr double iconHero = 24;
inline constexpr double iconRow = 14;

enum class Role { masthead, hero, rowTitle, body, detail, meta, mono };

// The point size of a header glyph for a symbol name; 24 for names the table lacks.
double heroGlyph(std::string_view symbol);

// The role's font: the system font at the role's size (semibold for masthead, hero and
// row titles; monospaced for mono).
QFont font(Role role);
// The system font at a design size and weight.
QFont sized(double points, QFont::Weight weight = QFont::Normal);

}  // namespace quorvan::widgets::TypeScale
