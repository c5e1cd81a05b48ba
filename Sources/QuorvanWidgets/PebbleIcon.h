// PebbleIcon and MenuGlyph: the pictures the menu-bar app paints itself. The trail of
// four pebbles is filled while the daemon remembers the front screen and drawn in
// outline otherwise; the alert icon is a ringed exclamation mark. Panels may be light
// or dark, so each is painted in the ink given (Theme::ink for the current palette).
// The two red glyphs of the status rows keep their red in every palette.
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <string>

namespace quorvan::widgets {

namespace PebbleIcon {
// One 18-point square scaled to `pixels`, transparent outside the pebbles.
QImage trail(bool filled, int pixels, const QColor& ink);
QImage alert(int pixels, const QColor& ink);
// Every size a tray host may ask for.
QIcon trailIcon(bool filled, const QColor& ink);
QIcon alertIcon(const QColor& ink);
}  // namespace PebbleIcon

namespace MenuGlyph {
QIcon recDot();
QIcon pausedRing();
// A row's dimmed symbol: the symbol at 13 points in the ink at half opacity, at one and
// two pixels per point (tray menus travel as pictures, so the dimming is painted in).
QIcon dimmed(const std::string& symbol, const QColor& ink, double opacity = 0.5, double points = 13);
}  // namespace MenuGlyph

}  // namespace quorvan::widgets
