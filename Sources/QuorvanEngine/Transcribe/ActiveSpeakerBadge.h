// ActiveSpeakerBadge: turns a meeting's speaker-badge stamps into holds (who held
// the badge from when to when). Stamps sort by time, ties by name; each named stamp
// starts a hold that ends at the next stamp (any name, the cleared one included) but
// at most maxHoldSeconds after its start; the last stamp's hold is unclosed with its
// end equal to its start. Cleared stamps (the empty name) start no hold. Pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEngine/Data/NameStamp.h"
#include "QuorvanFoundations/Instant.h"

namespace quorvan::engine {

struct ActiveSpeakerBadge {
  struct Hold {
    Instant start;
    Instant end;
    std::string name;
    bool unclosed = false;
    friend bool operator==(const Hold&, const Hold&) = default;
  };

  static constexpr std::string_view clearedSentinel = "";
  static constexpr double maxHoldSeconds = 3600;
  // The badge lane mode a meeting gets once naming evidence was erased from it.
  static constexpr std::string_view laneErased = "erased";

  static std::vector<Hold> holds(std::vector<NameStamp> stamps);
};

}  // namespace quorvan::engine
