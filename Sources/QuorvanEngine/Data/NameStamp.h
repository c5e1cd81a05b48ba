// NameStamp: a name seen at an instant: a glow stamp of the speaking tile, or a badge
// stamp of the meeting app's active-speaker badge (the empty name clears the badge).
#pragma once

#include <string>

#include "QuorvanFoundations/Instant.h"

namespace quorvan::engine {

struct NameStamp {
  Instant at;
  std::string name;
  friend bool operator==(const NameStamp&, const NameStamp&) = default;
};

}  // namespace quorvan::engine
