// Primer: the primed read. An agent's prompt is answered with at most seven context
// cards from two recall lanes, the meaning lane (the prompt's embedding against the
// note fingerprints, bounded by the tuning's fingerprint deadline) and the word lane,
// each card written out as short texts (when, how long ago, a chapter line, a gist,
// plain-words evidence and the id to ask for again), plus the shortcut that rode the
// prompt. Every lane that fails or runs late falls back rather than failing the prime.
//
// A plain value built once, with everything it reads injected; concurrent primes share
// nothing mutable. Timings go to the serve stamps bound on the calling thread, if any.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Data/DataReader.h"
#include "QuorvanEngine/Notes/NotesStore.h"
#include "QuorvanEngine/Recall/MemoryFingerprints.h"
#include "QuorvanEngine/Recall/PrimeFingerprintLane.h"
#include "QuorvanEngine/Recall/RankedCard.h"
#include "QuorvanEngine/Recall/Tuning.h"
#include "QuorvanFoundations/Instant.h"
#include "QuorvanDaemon/Gateway/Egress/EgressGate.h"
#include "QuorvanWire/ContractReplies.h"

namespace quorvan::daemon {

using engine::Instant;

class Primer {
 public:
  // The word lane: (query, asked ids, note scope, asking session, now, reader) -> ranked cards.
  using WordRank = std::function<std::vector<engine::RankedCard>(
      const std::string&, const std::vector<std::int64_t>&, const std::optional<std::string>&,
      const std::optional<std::string>&, Instant, engine::DataReader&)>;
  // The prompt's embedding; nothing when the model server gave none.
  using Embed = std::function<std::optional<std::vector<float>>(const ClampedPrompt&)>;
  // What the prompt asks of the user's shortcuts; throws when the shortcut notes cannot be read.
  using ShortcutResolver = std::function<std::optional<wire::ShortcutInjection>(
      const std::string& prompt, const std::optional<std::string>& scope, Instant now)>;

  struct Answer {
    wire::GatewayResponse response;  // always `primed`
    std::vector<std::string> foundBy;  // one label per card: "asked", "meaning" or "words"
  };

  std::shared_ptr<engine::DataReader> reader;
  WordRank wordRank;
  std::shared_ptr<engine::NotesReader> notesReader;  // may be null
  std::shared_ptr<const engine::MemoryFingerprints> fingerprints;  // may be null
  Embed embed;  // may be empty
  engine::Tuning tuning;
  ShortcutResolver shortcuts;  // may be empty: no shortcut ever rides

  // Throws only the word lane's or the card writer's error, and only when no fired or
  // listed shortcut can be answered instead.
  Answer answer(const std::string& prompt, const std::optional<std::string>& noteScope,
                const std::optional<std::string>& askingSession, Instant now) const;

  // The written card of a ranked card, or nothing when its row is gone. Throws the
  // store's or the notes reader's error.
  std::optional<wire::PrimeCard> hydrate(const engine::RankedCard& card, Instant now) const;

  // The fingerprint cards, then the word lane's note cards not among them, at most 7.
  static std::vector<engine::RankedCard> filled(const std::vector<engine::RankedCard>& fingerprint,
                                                const std::vector<engine::RankedCard>& words);
  // "just now", "5 minutes ago", "1 hour ago", "yesterday", "3 days ago", "2 weeks ago".
  static std::string relative(Instant moment, Instant now);
  // The ranked card's signals in plain words, joined by ", ".
  static std::string evidence(const engine::RankedCard& card, engine::DataReader& reader);
  // "asked", "meaning" or "words", by the card's signals.
  static std::string foundByOf(const engine::RankedCard& card);
};

}  // namespace quorvan::daemon
