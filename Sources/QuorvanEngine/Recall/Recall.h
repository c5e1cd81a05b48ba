// Recall: answers a free-text question about the user's memory with ranked cards.
// Classifies the wording, resolves an anchor entity, gathers candidates from the
// keyword tiers, the meeting reel text, the people index and the anchor's
// neighbourhood, walls them and ranks them. RecallWalls: the echo guard (an agent is
// not served what it has just produced or seen) and the note family (memories of
// unrelated scopes stay out of a scoped answer).
//
// Holds no state between calls. Store errors propagate out of recall; the walls never
// throw.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEngine/Recall/Ranker.h"
#include "QuorvanFoundations/TimeWindow.h"

namespace quorvan::engine {

class NotesReader;

struct RecallWalls {
  static bool passesEchoGuard(const std::string& id, CandidateKind kind, std::optional<Instant> at,
                              const std::optional<std::string>& askingSession, Instant now, double freshnessFloor,
                              DataReader& reader);
  static bool inNoteFamily(const std::string& id, CandidateKind kind, const std::optional<std::string>& noteScope,
                           NotesReader* notes);
  // A memory filed at `notePath` lies at, above or below the scope.
  static bool scopeAdmits(const std::string& scope, const std::string& notePath);
};

class Recall {
 public:
  Tuning tuning;
  Ranker ranker;
  explicit Recall(Tuning tuning) : tuning(tuning), ranker(std::move(tuning)) {}

  std::vector<RankedCard> recall(std::string_view query, Instant now, DataReader& reader, NotesReader* notes,
                                 const std::optional<std::string>& noteScope,
                                 const std::optional<std::string>& askingSession, const TimeWindow& window) const;
  static QueryClass classify(std::string_view query);
  Anchor resolve(std::string_view query, DataReader& reader) const;
  std::vector<Candidate> gather(std::string_view query, const Anchor& anchor, DataReader& reader, NotesReader* notes,
                                const std::optional<std::string>& noteScope,
                                const std::optional<std::string>& askingSession, Instant now,
                                const TimeWindow& window) const;
  // "m:" followed by a decimal integer (optional sign) within 64 bits.
  static std::optional<std::int64_t> noteID(std::string_view id);
};

}  // namespace quorvan::engine
