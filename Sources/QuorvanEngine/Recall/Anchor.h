// Anchor: what a recall query is about: an entity (its ref string), a stretch of
// time, or nothing. A plain value.
#pragma once

#include <string>
#include <variant>

#include "QuorvanFoundations/Instant.h"

namespace quorvan::engine {

struct Anchor {
  struct Entity {
    std::string id;
    friend bool operator==(const Entity&, const Entity&) = default;
  };
  struct Span {
    Instant start;
    Instant end;
    friend bool operator==(const Span&, const Span&) = default;
  };
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };
  std::variant<Entity, Span, None> value = None{};

  static Anchor entity(std::string id) { return {Entity{std::move(id)}}; }
  static Anchor span(Instant start, Instant end) { return {Span{start, end}}; }
  static Anchor none() { return {None{}}; }

  // The entity id when this is an entity anchor.
  const std::string* entityID() const {
    const auto* e = std::get_if<Entity>(&value);
    return e ? &e->id : nullptr;
  }
  // The case name with its payload in parentheses, as trace lines show it.
  std::string description() const;

  friend bool operator==(const Anchor&, const Anchor&) = default;
};

}  // namespace quorvan::engine
