// Ranker: scores candidates as the weighted sum of the signals under the query
// class's weights, drops those under the floor and cuts at the first clear drop in
// score; never more than seven cards. Holds no state between calls.
#pragma once

#include <vector>

#include "QuorvanEngine/Recall/RankedCard.h"
#include "QuorvanEngine/Recall/Tuning.h"

namespace quorvan::engine {

class Ranker {
 public:
  static constexpr std::size_t maxCards = 7;

  Tuning tuning;
  explicit Ranker(Tuning tuning) : tuning(std::move(tuning)) {}

  // Best first. Throws the first error a signal throws.
  std::vector<RankedCard> rank(const std::vector<Candidate>& candidates, const Anchor& anchor, QueryClass queryClass,
                               Instant now, DataReader& reader) const;
};

}  // namespace quorvan::engine
