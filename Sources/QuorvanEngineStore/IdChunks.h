// IdChunks: binding long lists of values one "?" each without passing the SQL engine's
// limit on variables per statement. Every reader of the store (and every module that
// reads store tables directly) splits its id lists here. Stateless; thread-safe.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "QuorvanSQL/Connection.h"

namespace quorvan::store::timeline {

// "?,?,?" with n marks (n >= 1).
std::string placeholders(std::size_t n);

// Lists of values bound one "?" each go to the engine in chunks of this many, well
// under its limit on variables per statement.
inline constexpr std::size_t kIdChunk = 500;

// Calls fn(marks, args) once per chunk of at most kIdChunk values: `marks` is the
// chunk's placeholder list, `args` the `leading` arguments followed by the chunk.
template <class T>
void inChunks(const std::vector<T>& values, const std::function<void(const std::string&, const sql::Arguments&)>& fn,
              const sql::Arguments& leading = {}) {
  for (std::size_t from = 0; from < values.size(); from += kIdChunk) {
    const std::size_t to = std::min(values.size(), from + kIdChunk);
    sql::Arguments args = leading;
    for (std::size_t i = from; i < to; ++i) args.emplace_back(values[i]);
    fn(placeholders(to - from), args);
  }
}

}  // namespace quorvan::store::timeline
