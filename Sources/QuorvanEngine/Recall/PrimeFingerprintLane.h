// The fingerprint priming lane: the notes nearest a prompt in meaning, cut at the
// similarity floor and the agent's note scope, with the notes the prompt names by id
// in front; or why it fell back. `document` is the text a note's fingerprint is made
// from.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "QuorvanEngine/Recall/MemoryFingerprints.h"
#include "QuorvanEngine/Recall/RankedCard.h"
#include "QuorvanEngine/Recall/ServeStamps.h"
#include "QuorvanEngine/Recall/Tuning.h"

namespace quorvan::engine {

class DataReader;
class NotesReader;
struct Note;

struct FingerprintAnswer {
  std::variant<std::vector<RankedCard>, FingerprintFallback> value;
  // Near notes the scope wall held back. It travels with the answer because the lane
  // runs on the deadline helper's thread, where the serve's stamps are not bound: the
  // caller adds it to its own stamps.
  std::int64_t walled = 0;
  static FingerprintAnswer answered(std::vector<RankedCard> cards, std::int64_t walled = 0) {
    return {std::move(cards), walled};
  }
  static FingerprintAnswer fellBack(FingerprintFallback why) { return {why, 0}; }
  const std::vector<RankedCard>* cards() const { return std::get_if<std::vector<RankedCard>>(&value); }
  std::optional<FingerprintFallback> fallback() const {
    const auto* f = std::get_if<FingerprintFallback>(&value);
    return f ? std::optional<FingerprintFallback>(*f) : std::nullopt;
  }
  friend bool operator==(const FingerprintAnswer&, const FingerprintAnswer&) = default;
};

struct PrimeFingerprintLane {
  static constexpr std::string_view label = "by meaning";
  static constexpr std::int64_t seats = 7;

  // Throws when the first read of a note named by id fails.
  static FingerprintAnswer cards(const std::vector<float>& vector, const std::vector<std::int64_t>& askedIDs,
                                 const MemoryFingerprints& fingerprints, DataReader& reader, NotesReader* notes,
                                 const Tuning& tuning, const std::optional<std::string>& noteScope,
                                 const std::optional<std::string>& askingSession, Instant now);
  // Title, text and why, the empty ones dropped, joined by a blank line.
  static std::string document(const Note& note);
};

}  // namespace quorvan::engine
