// MemoryRemovals: how many memories (moments and notes) the store has removed in its
// life, by deletion or by retention's prune, counted inside the very transaction that
// removes them. The daemon's clean-stop check compares a store that opens with fewer
// memories than it held against this count, so what the user deleted never looks like
// damage. Kept as one integer in the settings table; stateless functions.
#pragma once

#include <cstdint>
#include <string_view>

#include "QuorvanSQL/Connection.h"

namespace quorvan::store::MemoryRemovals {

inline constexpr std::string_view settingKey = "memories-removed";

// Adds `removed` to the count, inside the caller's write transaction.
inline void count(sql::Connection& c, std::int64_t removed) {
  if (removed <= 0) return;
  c.execute(
      "INSERT INTO setting (key, value) VALUES (?, ?) "
      "ON CONFLICT(key) DO UPDATE SET value = CAST(CAST(value AS INTEGER) + excluded.value AS TEXT)",
      {std::string(settingKey), std::to_string(removed)});
}

// The count so far; 0 before the first removal.
inline std::int64_t read(sql::Connection& c) {
  return c.scalar<std::int64_t>("SELECT CAST(value AS INTEGER) FROM setting WHERE key = ?", {std::string(settingKey)})
      .value_or(0);
}

}  // namespace quorvan::store::MemoryRemovals
