// Note: one memory that the user or an agent asked the system to keep.
//
// A plain value; equality compares every field. Notes live at a scope path ("/",
// "/code", "/code/quorvan"), carry a kind word and a small map of typed filters.
// The stores keep exactly what they are given: ceilings, path cleaning, kind and
// key legality are the callers' business (see MemoryPath and NoteFilters).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "QuorvanFoundations/Instant.h"
#include "QuorvanEngine/Notes/FilterValue.h"

namespace quorvan::engine {

struct Note {
  std::int64_t id = 0;
  std::string text;
  std::string why;
  std::string writer;
  Instant createdAt;
  std::optional<Instant> editedAt;
  std::string kind = "note";
  std::string path = "/";
  NoteFilters filters;
  std::optional<std::string> title;
  std::optional<std::string> subagent;
  std::optional<std::string> session;

  friend bool operator==(const Note&, const Note&) = default;
};

// Size ceilings of a note's fields in user-perceived characters, enforced where
// notes enter from clients (the stores themselves store what they are given).
struct NoteLimits {
  static constexpr std::size_t textCeiling = 32768;
  static constexpr std::size_t whyCeiling = 4096;
  static constexpr std::size_t writerCeiling = 256;
  static constexpr std::size_t titleCeiling = 256;
};

}  // namespace quorvan::engine
