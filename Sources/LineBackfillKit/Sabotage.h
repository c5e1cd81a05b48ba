// Sabotage: damage a store COPY the way a wrong line backfill would, so the frozen-query
// gate can be seen failing on each kind: a canonical-key fold (lines merely alike folded),
// keep-last (the last sighting kept instead of the first), an inversion (exactly what
// should go is kept), and break (the only moment of a lane that held a query's text loses
// it). Every write goes through a CorpusHandle its driver opened with intent rehearsal,
// which Corpus::openForWrite refuses for the live store.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "LineBackfillKit/Backfill.h"
#include "LineBackfillKit/Harness.h"

namespace quorvan::backfill {

struct BreakRecord {
  std::string query;
  std::int64_t moment = 0;
  std::string laneLabel;
  std::int64_t linesRemoved = 0;
  friend bool operator==(const BreakRecord&, const BreakRecord&) = default;
};

namespace Backfill {
// Lines that share a canonical key fold into the lane's first sighting; never forgets.
BackfillReport runCanonKeyFold(const CorpusHandle& handle);
// Each line survives only in the last moment of its lane that holds it.
BackfillReport runKeepLast(const CorpusHandle& handle);
// Keeps exactly the repeats the ledger would drop; first sightings vanish.
BackfillReport runInverted(const CorpusHandle& handle);
}  // namespace Backfill

namespace Sabotage {
// Maximal runs of a-z and 0-9 after lower-casing, in order, repeats kept.
std::vector<std::string> tokens(const std::string& text);
// For each baseline query, deletes the lines sharing a word with it from the only moment
// of a matched lane that is that lane's sole representative (the smallest such id).
std::vector<BreakRecord> breakFirstSightings(const CorpusHandle& handle, const Artifact& baseline,
                                             const std::function<void(const std::string&)>& log);
}  // namespace Sabotage

}  // namespace quorvan::backfill
