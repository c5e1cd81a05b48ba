// BrandArt (drawing side): the AI agents' marks, one SVG per asset name in the settings
// app's resource bundle ("Quorvan_QuorvanSettings.bundle/<name>.svg", found once). A
// mark whose text mentions "currentColor" is a one-colour template drawn in the colour
// of its surroundings; any other keeps its own colours. Each call reads the file again.
// rowIcon gives a connected-apps row its picture: the agent's mark when it loads, else
// its symbol. GUI thread only.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QPixmap>
#include <optional>
#include <string>

#include "QuorvanSettingsApp/SettingsPanes.h"

namespace quorvan::settings {

struct BrandImage {
  QByteArray svg;
  bool templated = false;
};

namespace BrandArt {
// The settings app's resource bundle folder, looked up once; none when it is missing.
const std::optional<std::string>& bundle();
std::optional<BrandImage> image(const std::string& name);
// The path of a document of the bundle (such as the terms), when it is there.
std::optional<std::string> document(const std::string& fileName);
// As image, from a given bundle folder (none: no bundle).
std::optional<BrandImage> image(const std::string& name, const std::optional<std::string>& bundleDir);
// The image fitted into a square of `side` points, its aspect kept; a template in `ink`.
// A null pixmap when the SVG does not render.
QPixmap render(const BrandImage& image, double side, const QColor& ink, double devicePixelRatio = 1.0);
// A row's picture for a connector: its mark when the catalogue names one and it loads,
// else the symbol; both in `ink`.
QPixmap rowIcon(const std::string& connectorId, const std::string& symbol, double side, const QColor& ink,
                double devicePixelRatio = 1.0);
}  // namespace BrandArt

}  // namespace quorvan::settings
