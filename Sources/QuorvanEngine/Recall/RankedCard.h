// RankedCard: the card that recall, the keyword engine and the priming lanes answer
// with. `why` holds up to three reasons, strongest first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Recall/Candidate.h"

namespace quorvan::engine {

struct RankedCard {
  std::string id;
  CandidateKind kind = CandidateKind::entity;
  double score = 0;
  std::vector<std::string> why;
  std::optional<std::int64_t> excerptMoment;
  friend bool operator==(const RankedCard&, const RankedCard&) = default;
};

}  // namespace quorvan::engine
