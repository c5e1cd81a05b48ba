// SymbolIcons: the one table from a symbol name (the names the editor's designs use,
// such as "magnifyingglass" or "chevron.right") to a small SVG drawing of our own, and
// the renderer that paints one in a colour. Each drawing is a 24-unit square; ".fill"
// variants are solid, and marks inside a solid shape are cut out in a knockout colour
// (the background the symbol sits on). A name the table does not know draws nothing.
// Rendering is GUI-thread only (QtSvg); the table itself is constant.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <optional>
#include <string>
#include <vector>

class QPainter;

namespace quorvan::widgets::SymbolIcons {

// Every name in the table, in the table's order.
const std::vector<std::string>& names();
// The drawing's SVG text with its ink and knockout colours filled in, or nothing for an
// unknown name.
std::optional<std::string> svg(const std::string& name, const QColor& ink, const QColor& knockout);
bool known(const std::string& name);
// Paints the symbol centred in `box` (scaled to the box's smaller side).
void paint(QPainter& painter, const QRectF& box, const std::string& name, const QColor& ink,
           const QColor& knockout);
// The symbol at a point size (its square's side), for labels and menus.
QPixmap pixmap(const std::string& name, double points, const QColor& ink, const QColor& knockout,
               double devicePixelRatio = 1.0);

}  // namespace quorvan::widgets::SymbolIcons
