// The asked-id and word priming lanes: which memories go in front of an agent's
// prompt because the prompt names them ("m:12") or because its distinctive words
// find them. Pure functions over the readers; store errors named below propagate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEngine/Recall/RankedCard.h"
#include "QuorvanEngine/Recall/Tuning.h"

namespace quorvan::engine {

class DataReader;
class NotesReader;

struct PrimeAskedIDs {
  static constexpr std::size_t cap = 3;
  static constexpr std::string_view why = "asked for by id";

  // The first three named memories that exist and lie in the note scope. A failing
  // first read of a note ends the call with its error.
  static std::vector<RankedCard> cards(const std::vector<std::int64_t>& ids, NotesReader* notes,
                                       const std::optional<std::string>& noteScope,
                                       const std::optional<std::string>& askingSession, Instant now,
                                       const Tuning& tuning, DataReader& reader);
};

struct PrimeWordLane {
  // The asked-id cards, then keyword hits for the query that pass the prime word
  // floor (PrimeWordFloor), then the scope wall and the echo guard; at most seven with asked cards.
  static std::vector<RankedCard> cards(std::string_view query, const std::vector<std::int64_t>& askedIDs,
                                       DataReader& reader, NotesReader* notes, const Tuning& tuning,
                                       const std::optional<std::string>& noteScope,
                                       const std::optional<std::string>& askingSession, Instant now);
  // Asked cards first, then the word cards whose ids are not among them, at most
  // `cap`; with no asked cards the word cards unchanged.
  static std::vector<RankedCard> merged(const std::vector<RankedCard>& asked, const std::vector<RankedCard>& words,
                                        std::size_t cap);
};

// Whether a note filed at `path` may be served to an agent scoped to `scope`: no
// scope, or the one lies at or under the other.
bool noteInScope(const std::optional<std::string>& scope, const std::string& path);

}  // namespace quorvan::engine
