// Chapter: a chapter as the distiller cuts it, before it is stored: the moments it
// groups, in order.
#pragma once

#include <cstdint>
#include <vector>

namespace quorvan::engine {

struct Chapter {
  std::vector<std::int64_t> momentIDs;
  friend bool operator==(const Chapter&, const Chapter&) = default;
};

}  // namespace quorvan::engine
