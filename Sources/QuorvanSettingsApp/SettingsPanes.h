// SettingsPanes: the settings window's panes as data: each pane's title (which is also
// its identifier), its sidebar symbol and its tile's two colours, and the sidebar's order
// in two groups (General, Connected Apps, Recording Control; then Local AI Classifier,
// Recovery), which differs from the declaration order. Also the brand art catalogue of
// the connected-apps rows and the Connected Apps tile's greens.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::settings {

enum class Pane { privacy, recording, connected, classifier, recovery };

// An opaque sRGB colour, channels 0 to 1.
struct Rgb {
  double red = 0;
  double green = 0;
  double blue = 0;
  bool operator==(const Rgb&) const = default;
};

struct PaneLook {
  std::string title;
  std::string symbol;
  Rgb top;     // the tile gradient's top-leading colour
  Rgb bottom;  // its bottom-trailing colour
  bool operator==(const PaneLook&) const = default;
};

namespace Palette {
inline constexpr Rgb systemBlue{0.0, 0.478, 1.0};
inline constexpr Rgb systemRed{1.0, 0.231, 0.188};
inline constexpr Rgb systemOrange{1.0, 0.584, 0.0};
inline constexpr Rgb systemGray{0.557, 0.557, 0.576};
}  // namespace Palette

namespace ConnectedAppsTile {
inline constexpr const char* symbol = "bolt.fill";
inline constexpr Rgb top{0.34, 0.74, 0.41};
inline constexpr Rgb bottom{0.21, 0.52, 0.28};
}  // namespace ConnectedAppsTile

namespace Panes {
// Declaration order.
const std::vector<Pane>& all();
// The sidebar's groups, in order; a divider stands between them.
const std::vector<std::vector<Pane>>& groups();
const PaneLook& look(Pane pane);
// The pane a title names, exactly ("General" is privacy; "privacy" is none).
std::optional<Pane> fromTitle(std::string_view title);
}  // namespace Panes

// The sidebar's title of a pane ("General" for privacy).
std::string paneTitle(Pane pane);

namespace BrandArt {
// The name of the settings app's resource bundle that holds the agents' marks.
inline constexpr const char* bundleName = "Quorvan_QuorvanSettings";
// The mark's asset name for a connector id ("claude-code" -> "claude"), or none.
std::optional<std::string> asset(std::string_view connectorId);
}  // namespace BrandArt

}  // namespace quorvan::settings
