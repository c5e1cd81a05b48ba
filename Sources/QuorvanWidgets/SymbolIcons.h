// SymbolIcons: the one table from a symbol name (the names the apps' designs use, such
// as "magnifyingglass", "gearshape.fill" or "chevron.right") to a small SVG drawing, and
// the renderer that paints one in a colour. A name is drawn from the fetched icon set
// when IconSet stands for it, else from the kit's own drawings below (for symbols the set
// has no close counterpart of). Each drawing is a 24-unit square; ".fill" variants are
// solid, and marks inside a solid shape are cut out in a knockout colour (the background
// the symbol sits on). A name neither knows, or a drawing that does not parse, paints
// the missing-symbol mark (a dashed square with a question mark) so a gap is seen and
// nothing fails. Rendering is GUI-thread only (QtSvg); the tables are constant.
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

// Where a name's drawing comes from.
enum class Source { iconSet, ownDrawing, missing };
Source source(const std::string& name);

// Every name the table knows: the kit's own drawings in their order, then the names only
// the icon set draws.
const std::vector<std::string>& names();
// The drawing's SVG text with its ink and knockout colours filled in, or nothing for an
// unknown name.
std::optional<std::string> svg(const std::string& name, const QColor& ink, const QColor& knockout);
bool known(const std::string& name);
// The missing-symbol mark in an ink.
std::string missingSvg(const QColor& ink);
// Paints the symbol centred in `box` (scaled to the box's smaller side); an unknown name
// or a drawing that does not parse paints the missing-symbol mark.
void paint(QPainter& painter, const QRectF& box, const std::string& name, const QColor& ink,
           const QColor& knockout);
// The symbol at a point size (its square's side), for labels and menus.
QPixmap pixmap(const std::string& name, double points, const QColor& ink, const QColor& knockout,
               double devicePixelRatio = 1.0);

}  // namespace quorvan::widgets::SymbolIcons
