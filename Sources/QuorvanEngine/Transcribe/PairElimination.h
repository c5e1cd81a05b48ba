// PairElimination names the far side of a two-person call by arithmetic: exactly two
// distinct roster names, exactly one of them not the user. SelfNameGap picks the
// structural roster (names seen on a tile or in the participants panel) and tells
// whether it lacks every one of the user's names. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvanEngine/Transcribe/BucketAttachment.h"
#include "QuorvanEngine/Transcribe/NameSighting.h"

namespace quorvan::engine {

struct SpeakerRow {
  std::int64_t rowid = 0;
  std::optional<std::string> speaker;
};

struct PairElimination {
  // `selves` are already lower-cased.
  static std::optional<std::string> farSide(const std::vector<std::string>& roster, const std::set<std::string>& selves);
  static std::vector<NamedRow> nameRows(const std::vector<SpeakerRow>& rows, const std::set<std::int64_t>& alreadyNamed,
                                        const std::optional<std::string>& farSide);
};

struct SelfNameGap {
  static std::vector<std::string> structural(const std::vector<RosterEntry>& entries);
  // `selves` in any case; they are lower-cased here.
  static bool asks(const std::vector<std::string>& roster, const std::set<std::string>& selves);
};

}  // namespace quorvan::engine
