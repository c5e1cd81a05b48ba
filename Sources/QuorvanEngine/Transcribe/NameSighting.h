#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuorvanFoundations/Instant.h"
#include "QuorvanFoundations/RawText.h"

namespace quorvan::engine {

enum class NameSightingSource { glow, tile, panel, frame };

struct NameSighting {
  Instant at;
  std::string name;
  NameSightingSource source = NameSightingSource::glow;
  friend bool operator==(const NameSighting&, const NameSighting&) = default;
};

struct RosterEntry {
  std::string name;
  std::int64_t sightings = 0;
  std::vector<NameSightingSource> sources;
  Instant first;
  Instant last;
  friend bool operator==(const RosterEntry&, const RosterEntry&) = default;
};

}  // namespace quorvan::engine

template <>
struct quorvan::json::EnumTexts<quorvan::engine::NameSightingSource> {
  using E = quorvan::engine::NameSightingSource;
  static constexpr std::string_view typeName = "NameSightingSource";
  static constexpr std::array<std::pair<E, std::string_view>, 4> table{
      {{E::glow, "glow"}, {E::tile, "tile"}, {E::panel, "panel"}, {E::frame, "frame"}}};
};
