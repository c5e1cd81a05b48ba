// RecallCounts: the recall index's document counts (a tier's documents, and the
// documents holding each word asked about), remembered while the tier's index is
// unchanged. Counting walks every row of a tier, or a common word's whole doclist,
// which costs tens of milliseconds on a large store, while the index changes only when
// moments or notes are written.
//
// FTS5 rewrites a table's structure record at every change, and its write and origin
// counters there only grow, so the record's bytes, read in the same snapshot as a
// count, tell whether a remembered count still holds. Counts read inside a write
// transaction are neither used nor remembered: a rollback could bring back the
// structure they were read under. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "QuorvanEngine/Recall/Candidate.h"
#include "QuorvanEngineStore/RecallIndex.h"
#include "QuorvanSQL/Connection.h"

namespace quorvan::store {

class RecallCounts {
 public:
  // What RecallIndex::sizedDocumentCount and RecallIndex::termDocuments answer.
  std::int64_t documents(sql::Connection& db, engine::RecallTier tier);
  // The same stopped at `atMost`, as RecallIndex::sizedDocumentCountUpTo counts it; a
  // count that stops short of `atMost` is the whole count and is kept as such.
  std::int64_t documentsUpTo(sql::Connection& db, engine::RecallTier tier, std::int64_t atMost);
  std::map<std::string, std::int64_t> termDocuments(sql::Connection& db, engine::RecallTier tier,
                                                    const std::vector<std::string>& terms);
  // The same counts stopped at `atMost`, as RecallIndex::termDocumentsUpTo counts them,
  // kept with the matched-row counts: the scoring's own word counts are the same
  // counts of the same expressions, so each settles the other.
  std::map<std::string, std::int64_t> termDocumentsUpTo(sql::Connection& db, engine::RecallTier tier,
                                                        const std::vector<std::string>& terms, std::int64_t atMost);

  // The matched-row counts of RecallIndex::matches for one read of the tier, kept
  // beside the words' counts while the tier's index is unchanged; none when counts
  // must not be remembered (see above). Use it inside the read it was made in.
  std::unique_ptr<RecallIndex::MatchCounts> matchCounts(sql::Connection& db, engine::RecallTier tier);

  // Past this many words (or counted expressions) a tier forgets them and starts again.
  static constexpr std::size_t maxTerms = 16384;

 private:
  struct Tier {
    sql::Blob version;
    std::optional<std::int64_t> documents;
    std::unordered_map<std::string, std::optional<std::int64_t>> terms;  // none: not in the index
    // By expression and first row: the rows counted, and whether that is all of them
    // (else at least that many match).
    struct Counted {
      std::int64_t rows = 0;
      bool all = false;
    };
    std::unordered_map<std::string, Counted> matched;
  };
  class Remembered;
  // The structure record of the tier's table, or none when counts must not be
  // remembered (no record yet, or a write transaction is open on `db`).
  static std::optional<sql::Blob> version(sql::Connection& db, engine::RecallTier tier);
  Tier& at(engine::RecallTier tier, const sql::Blob& version);  // under lock_

  std::mutex lock_;  // guards tiers_
  std::array<Tier, 3> tiers_;
};

}  // namespace quorvan::store
