// MomentStore: the engine's moment writer. It keeps an in-memory copy of the moments
// the capture side produces (with their texts, refs, sessions and sighted names) and
// writes each change through to an optional DataStore. The daemon's live runner makes
// one over the opened store (dwell floor 0) for the capture loop and the focus writer;
// distillation makes one without a store as a plain moment set.
//
// A failed write-through never stops capture: it is counted (persistFailures), traced
// on the "store" channel as "PERSIST FAILED — <label>: <error>", and the in-memory copy
// stays as the capture side sees it. No operation throws.
//
// Not thread-safe: the owner calls it from one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Data/DataStore.h"
#include "QuorvanEngine/Distil/LedgerInvalidation.h"
#include "QuorvanFoundations/Instant.h"
#include "QuorvanEngine/Moment/Moment.h"
#include "QuorvanEngine/Moment/MomentSighting.h"
#include "QuorvanEngine/Refs/AgentSessionFacts.h"
#include "QuorvanEngine/Refs/TextLine.h"
#include "QuorvanEngine/Transcripts/TranscriptPosition.h"

namespace quorvan::engine {

class MomentStore {
 public:
  // `data` absent: memory only. Moments closed with dwell below `dwellFloor` (and
  // less than one second of AI dwell) are dropped.
  explicit MomentStore(std::shared_ptr<DataStore> data = nullptr, std::int64_t dwellFloor = 0);

  // Holds the moment (replacing one with the same id) and writes it through.
  void append(const Moment& moment, const std::optional<std::string>& text = std::nullopt,
              const std::optional<std::vector<TextLine>>& lineBoxes = std::nullopt,
              const std::vector<std::string>& refs = {}, const std::vector<MomentSighting>& sightings = {},
              const std::optional<std::string>& session = std::nullopt);
  // As append, with the transcript position the moment goes with and the agents' ids of
  // its lines, in one store write.
  void appendWithPosition(const Moment& moment, const std::optional<std::string>& text,
                          const std::vector<std::string>& refs, const TranscriptPosition& position,
                          const std::vector<std::string>& lineIDs = {});
  // Write-through only; false when the write failed (it is logged).
  bool putTranscriptPositions(const std::vector<TranscriptPosition>& put, const std::vector<std::string>& drop);
  // A setting, write-through only; false when the write failed (it is logged).
  bool putSetting(const std::string& key, const std::string& value);
  // Final dwell values of a held moment (now focused), or the floor drop.
  void close(std::int64_t id, std::int64_t dwell, std::int64_t dwellAI, std::int64_t dwellActive, bool aiProc);
  // Running dwell values of a held live moment; any other moment is left alone.
  void stampDwell(std::int64_t id, std::int64_t dwell, std::int64_t dwellAI, std::int64_t dwellActive, bool aiProc);
  // Write-through only; nothing is kept in memory.
  void putSessionFacts(const std::string& tool, const std::string& session, const AgentSessionFacts& facts,
                       const std::optional<std::string>& parent, Instant at);
  void fillSessionTitle(const std::string& tool, const std::string& session, const std::string& title);
  // Forgets the moment and writes the delete through, held or not.
  void deleteMoment(std::int64_t id);
  void prune(Instant olderThan, const LedgerInvalidation& ledger);
  // Forgets every moment strictly before the horizon; the store is not touched.
  void trimInMemory(Instant olderThan);

  std::vector<Moment> all() const;  // ascending by id
  std::optional<Moment> moment(std::int64_t id) const;
  std::optional<std::string> text(std::int64_t id) const;
  std::vector<std::string> refs(std::int64_t id) const;
  std::vector<std::string> people(std::int64_t id) const;
  // The session of its first "session:<tool>:<session>" ref, else the one given at append.
  std::optional<std::string> session(std::int64_t id) const;

  // Called after each write through that leaves a moment for distillation: a close, or
  // an append of a moment that is not live. Runs on the caller's thread; must be quick.
  void onSettled(std::function<void()> settled) { settled_ = std::move(settled); }

  std::int64_t persistFailures() const { return persistFailures_; }
  std::int64_t dwellFloor() const { return dwellFloor_; }
  const std::shared_ptr<DataStore>& data() const { return data_; }

  // The maps held; each only has entries with content.
  const std::map<std::int64_t, Moment>& rows() const { return rows_; }
  const std::map<std::int64_t, std::string>& texts() const { return texts_; }
  const std::map<std::int64_t, std::vector<std::string>>& refsByID() const { return refsByID_; }
  const std::map<std::int64_t, std::string>& sessionByID() const { return sessionByID_; }
  const std::map<std::int64_t, std::vector<std::string>>& peopleByID() const { return peopleByID_; }

 private:
  template <class Label, class Write>
  bool writeThrough(Label&& label, Write&& write);  // true when the store took it
  void settled(const Moment& moment) const;
  void forget(std::int64_t id);

  std::shared_ptr<DataStore> data_;
  std::int64_t dwellFloor_;
  std::int64_t persistFailures_ = 0;
  std::function<void()> settled_;
  std::map<std::int64_t, Moment> rows_;
  std::map<std::int64_t, std::string> texts_;
  std::map<std::int64_t, std::vector<std::string>> refsByID_;
  std::map<std::int64_t, std::string> sessionByID_;
  std::map<std::int64_t, std::vector<std::string>> peopleByID_;
};

}  // namespace quorvan::engine
