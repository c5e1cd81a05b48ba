// EntityGraph: turns one ref string into the entity it names and the links that
// follow from the ref alone (a ticket's project, a project's company, a Slack
// channel's workspace). Distillation persists what it derives and derives the link
// destinations in turn. Refs are "<prefix>:<value>"; only the prefixes "project",
// "ticket", "company", "channel" and "artifact" (compared exactly) name entities.
// Pure, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEngine/Refs/Entity.h"

namespace quorvan::engine::EntityGraph {

struct Link {
  std::string dst;
  EdgeRole role = EdgeRole::project;
  friend bool operator==(const Link&, const Link&) = default;
};

struct Derived {
  Entity entity;
  std::vector<Link> links;
  friend bool operator==(const Derived&, const Derived&) = default;
};

std::optional<Derived> derive(std::string_view ref);

}  // namespace quorvan::engine::EntityGraph
