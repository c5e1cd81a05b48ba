#include "QuorvanSettingsApp/SettingsPanes.h"

#include <array>
#include <utility>

namespace quorvan::settings {

namespace Panes {

const std::vector<Pane>& all() {
  static const std::vector<Pane> panes{Pane::privacy, Pane::recording, Pane::connected, Pane::classifier,
                                       Pane::recovery};
  return panes;
}

const std::vector<std::vector<Pane>>& groups() {
  static const std::vector<std::vector<Pane>> g{{Pane::privacy, Pane::connected, Pane::recording},
                                                {Pane::classifier, Pane::recovery}};
  return g;
}

const PaneLook& look(Pane pane) {
  static const PaneLook privacy{"General", "lock.shield.fill", Palette::systemBlue, Palette::systemBlue};
  static const PaneLook recording{"Recording Control", "hand.raised.fill", Palette::systemRed, Palette::systemRed};
  static const PaneLook connected{"Connected Apps", ConnectedAppsTile::symbol, ConnectedAppsTile::top,
                                  ConnectedAppsTile::bottom};
  static const PaneLook classifier{"Local AI Classifier", "cpu.fill", {0.62, 0.64, 0.68}, {0.62, 0.64, 0.68}};
  static const PaneLook recovery{"Recovery", "key.fill", Palette::systemOrange, Palette::systemOrange};
  switch (pane) {
    case Pane::privacy: return privacy;
    case Pane::recording: return recording;
    case Pane::connected: return connected;
    case Pane::classifier: return classifier;
    case Pane::recovery: return recovery;
  }
  return privacy;
}

std::optional<Pane> fromTitle(std::string_view title) {
  for (Pane p : all()) {
    if (look(p).title == title) return p;
  }
  return std::nullopt;
}

}  // namespace Panes

std::string paneTitle(Pane pane) { return Panes::look(pane).title; }

namespace BrandArt {

std::optional<std::string> asset(std::string_view connectorId) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> byRow{{
      {"claude-code", "claude"},
      {"codex", "codex"},
      {"cursor", "cursor"},
      {"opencode", "opencode"},
  }};
  for (const auto& [id, name] : byRow) {
    if (id == connectorId) return std::string(name);
  }
  return std::nullopt;
}

}  // namespace BrandArt

}  // namespace quorvan::settings
