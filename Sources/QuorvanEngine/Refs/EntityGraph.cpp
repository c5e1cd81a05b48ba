#include "QuorvanEngine/Refs/EntityGraph.h"

#include "QuorvanEngine/Refs/ProjectResolver.h"
#include "QuorvanEngine/Refs/internal/RefText.h"

namespace quorvan::engine::EntityGraph {

namespace {

std::optional<EntityKind> kindOf(std::string_view ref) {
  std::string_view prefix = ref.substr(0, ref.find(':'));
  if (prefix == "project") return EntityKind::project;
  if (prefix == "ticket") return EntityKind::ticket;
  if (prefix == "company") return EntityKind::company;
  if (prefix == "channel") return EntityKind::channel;
  if (prefix == "artifact") return EntityKind::artifact;
  return std::nullopt;
}

std::vector<Link> links(EntityKind kind, std::string_view value) {
  switch (kind) {
    case EntityKind::project:
      if (auto c = ProjectResolver::company(value)) return {{*c, EdgeRole::company}};
      return {};
    case EntityKind::channel: {
      auto pieces = reftext::split(value, ":", true);
      if (pieces.size() >= 2 && pieces[0] == "slack")
        return {{"company:" + pieces[0] + ":" + pieces[1], EdgeRole::company}};
      return {};
    }
    case EntityKind::ticket:
    case EntityKind::artifact: {
      std::size_t hash = value.find('#');
      if (hash == std::string_view::npos) return {};
      std::string_view before = value.substr(0, hash);
      if (before.find('/') == std::string_view::npos) return {};
      return {{"project:" + std::string(before), EdgeRole::project}};
    }
    case EntityKind::company:
      return {};
  }
  return {};
}

}  // namespace

std::optional<Derived> derive(std::string_view ref) {
  auto kind = kindOf(ref);
  if (!kind) return std::nullopt;
  std::size_t colon = ref.find(':');
  std::string_view value = colon == std::string_view::npos ? std::string_view{} : ref.substr(colon + 1);
  Derived d;
  d.entity.id = std::string(ref);
  d.entity.kind = *kind;
  d.entity.name = std::string(value);
  d.links = links(*kind, value);
  return d;
}

}  // namespace quorvan::engine::EntityGraph
