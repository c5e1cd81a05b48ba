// Entity: a thing the user's work is about (ticket, project, company, channel,
// artifact), named by its ref string, with the typed edges between entities and the
// per-entity tallies the stores keep. Plain values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "QuorvanFoundations/JsonFwd.h"
#include "QuorvanFoundations/RawText.h"

namespace quorvan::engine {

enum class EntityKind { ticket, project, company, channel, artifact };

struct Entity {
  std::string id;
  EntityKind kind = EntityKind::ticket;
  std::string name;
  std::optional<std::string> subKind;
  std::optional<std::string> locator;
  friend bool operator==(const Entity&, const Entity&) = default;
};

enum class EdgeRole { project, company, closes, member, continues };

struct EntityEdge {
  std::string dst;
  EdgeRole role = EdgeRole::project;
  friend bool operator==(const EntityEdge&, const EntityEdge&) = default;
};

// JSON {"id", "kind", "name", "subKind"?, "locator"?}; an unknown kind fails decoding.
void toJson(Json& out, const Entity& v);
void fromJson(const JsonIn& in, Entity& v);

struct EntityStat {
  std::int64_t visits = 0;
  std::int64_t inDegree = 0;
  std::int64_t dwell = 0;
  friend bool operator==(const EntityStat&, const EntityStat&) = default;
};

}  // namespace quorvan::engine

template <>
struct quorvan::json::EnumTexts<quorvan::engine::EntityKind> {
  using E = quorvan::engine::EntityKind;
  static constexpr std::string_view typeName = "EntityKind";
  static constexpr std::array<std::pair<E, std::string_view>, 5> table{{{E::ticket, "ticket"},
                                                                        {E::project, "project"},
                                                                        {E::company, "company"},
                                                                        {E::channel, "channel"},
                                                                        {E::artifact, "artifact"}}};
};
template <>
struct quorvan::json::EnumTexts<quorvan::engine::EdgeRole> {
  using E = quorvan::engine::EdgeRole;
  static constexpr std::string_view typeName = "EdgeRole";
  static constexpr std::array<std::pair<E, std::string_view>, 5> table{{{E::project, "project"},
                                                                        {E::company, "company"},
                                                                        {E::closes, "closes"},
                                                                        {E::member, "member"},
                                                                        {E::continues, "continues"}}};
};
