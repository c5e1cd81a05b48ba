// DistilDriver: the spine of distillation. The live runner builds one at start and
// calls `pass(now:)` on every 30-second beat, on one serial queue. A pass takes the
// moments stored since its cursor, folds them into chapters through the Distiller,
// writes chapters, subjects and links, and derives entities, roll-ups, people and
// learned caches for every moment still owed. Repository answers come from the folder
// well without waiting for git. The cursor ("distil_rev") is banked only after a pass
// that owes nothing, so a restart re-reads whatever was taken but not fully recorded.
//
// A pass ends with the first store error it meets (thrown to the caller); whatever was
// not recorded stays owed in memory and the next pass does it again. The constructor
// never throws: it restores the Distiller from the stored chapters.
//
// No lock of its own: only the folder well is touched by other threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "QuorvanEngine/Data/DataStore.h"
#include "QuorvanEngine/Distil/Chapters/Distiller.h"
#include "QuorvanEngine/Distil/DirWell.h"
#include "QuorvanEngine/Refs/AgentSessionFacts.h"
#include "QuorvanEngine/Refs/PersonResolver.h"
#include "QuorvanEngine/Refs/RepoCache.h"
#include "QuorvanEngine/Transcripts/TranscriptExclusions.h"
#include "QuorvanFoundations/IdBits.h"

namespace quorvan::engine {

class WorkPacer;

class DistilDriver {
 public:
  using Clock = std::chrono::steady_clock;
  using SealedCallback = std::function<void(const std::vector<std::string>&)>;

  struct SessionArtifact {
    std::string name;
    std::optional<std::string> locator;
    std::optional<std::string> project;
    friend bool operator==(const SessionArtifact&, const SessionArtifact&) = default;
  };
  struct Tally {
    std::int64_t visits = 0;
    std::int64_t dwell = 0;
    friend bool operator==(const Tally&, const Tally&) = default;
  };
  struct RollupStage {
    std::int64_t chapters = 0;
    std::int64_t members = 0;
    std::int64_t reads = 0;
    Clock::duration took{};
  };
  struct Pair {
    std::string a;
    std::string b;
    friend bool operator==(const Pair&, const Pair&) = default;
    friend auto operator<=>(const Pair&, const Pair&) = default;
  };
  struct Replay {
    std::string ref;
    std::vector<std::string> old;
    std::vector<std::string> now;  // the list after resolution
  };
  struct Link {
    std::string src;
    std::string dst;
    EdgeRole role = EdgeRole::project;
    friend bool operator==(const Link&, const Link&) = default;
  };
  struct MinedTitle {
    std::int64_t upTo = 0;
    std::optional<std::string> title;
  };

  static constexpr double sealIdleGap = 600;
  static constexpr std::size_t rollupBatchIDs = 20000;
  // Eight 30-s beats: a million moments' index loads in under a minute.
  static constexpr std::int64_t loadWaitsAtMost = 8;
  static constexpr std::string_view cursorKey = "distil_rev";

  DistilDriver(std::shared_ptr<DataStore> data, std::shared_ptr<RepoCache> repo,
               std::shared_ptr<const TranscriptExclusions> excludedTools, SealedCallback onChaptersSealed,
               std::optional<Clock::time_point> launched);

  void pass(Instant now);
  // While `busy` answers true the first pass waits, for `atMost` passes: over a large
  // store another heavy read of it (the text index's load) holds much of it in memory
  // at boot, and the first pass, which reads every moment owed, would add its own.
  void firstPassWaitsWhile(std::function<bool()> busy, std::int64_t atMost = loadWaitsAtMost);
  // Paces what a pass records of the moments owed from before this driver started (a
  // migrated store's first pass owes every one of them): newest first, `seedPortion`
  // at a time, for as long as the pacer grants, the time charged to it; the rest stays
  // owed for the passes after. The moments captured since the start are recorded by
  // every pass, whatever the grant, and are not charged. Without a pacer a pass records
  // everything it owes.
  void paceBy(std::shared_ptr<WorkPacer> pacer) { pacer_ = std::move(pacer); }
  // True while moments are owed (paced only): the caller runs workBacklog() after the
  // pacer's wait.
  bool owesBacklog() const;
  // Records what the pacer grants of the backlog still owed, without a pass: the step
  // the caller runs between passes until nothing is owed. Returns the moments recorded;
  // a failing write throws and leaves them owed. The moments captured since the start
  // are left to the pass.
  std::size_t workBacklog(Instant now);
  static constexpr std::size_t seedPortion = 128;
  std::optional<std::string> owedStall() const;
  void attach(const std::string& ref, const std::string& chapter) { distiller_.attach(ref, chapter); }
  // Waits for every folder lookup in flight (tests and callers that need git answers).
  void drainResolutions() { dirs_->drain(); }

  // The stored chapters as a Distiller snapshot; `failure` is the moment-times read error.
  // The chapters' moments' times are read `timesAtOnce` ids at a time: a migrated store's
  // chapters hold every moment, and a million of them read at once held about 90 MB at
  // boot, beside the text index's own load.
  struct SnapshotResult {
    Distiller::Snapshot snapshot;
    std::optional<std::string> failure;
  };
  static constexpr std::size_t snapshotTimesAtOnce = std::size_t{1} << 16;
  static SnapshotResult snapshot(const std::vector<DistChapter>& stored, DataStore& data,
                                 std::size_t timesAtOnce = snapshotTimesAtOnce);

  // Reference mappers shared by the entity and roll-up steps.
  static std::vector<std::string> refs(const std::vector<std::string>& raw,
                                       const std::map<std::string, std::vector<std::string>>& via);
  static std::vector<std::string> entityRefs(const std::vector<std::string>& raw,
                                             const std::map<std::string, std::vector<std::string>>& via);
  // The ticket-key prefix (upper-cased) and tracker site of a "ticket:<site>:<KEY-n>" ref.
  static std::optional<std::pair<std::string, std::string>> spokenTracker(std::string_view ref);

  // Read-only views for tests and the daemon's health line.
  const Distiller& distiller() const { return distiller_; }
  std::int64_t cursor() const { return distilRev_; }
  const IdBits& owedSeeds() const { return owedSeeds_; }
  const std::map<std::string, std::vector<std::string>>& resolved() const { return resolved_; }
  std::int64_t lastPassTallied() const { return lastPassTallied_; }
  const std::map<std::string, Tally>& baseStats() const { return baseStats_; }

 private:
  struct Delta {
    std::int64_t changed = 0;
    std::vector<std::int64_t> fresh;
    std::set<std::string> landed;
    std::set<std::string> newRefs;
  };
  using Resolution = std::map<std::string, std::vector<std::string>>;
  using RollupRows = std::map<std::int64_t, RollupRow>;

  Delta delta(const std::set<std::string>& bootRefs);
  std::set<std::string> firstSeen(const std::vector<std::int64_t>& fresh,
                                  const std::map<std::int64_t, std::vector<std::string>>& refs,
                                  const std::set<std::string>& bootRefs);
  std::vector<Replay> repairs(const std::set<std::string>& bootRefs, const std::set<std::string>& skip);
  std::vector<ChapterSubject> subjects(const DistChapter& chapter);

  std::vector<Replay> resolveWorkspaces(const std::set<std::string>& landed, const std::set<std::string>& freshRefs,
                                        const std::set<std::string>& moved);
  void seedWell();

  void persistEntities(const std::vector<std::int64_t>& seeds, const std::set<std::string>& landed);
  std::vector<Link> continuesEdges(const std::vector<std::int64_t>& seeds);

  RollupStage forEachRollupBatch(const std::vector<DistChapter>& chapters,
                                 const std::function<void(const std::vector<DistChapter>&, const RollupRows&)>& body);
  std::pair<std::map<std::string, Tally>, std::map<Pair, std::int64_t>> tallies(const DistChapter& chapter,
                                                                                const Resolution& via,
                                                                                const RollupRows& rows);
  std::set<std::string> chapterEntities(const DistChapter& chapter, const RollupRows& rows) const;
  std::pair<std::optional<RollupStage>, std::optional<RollupStage>> persistRollups(
      const std::vector<DistChapter>& chapters, const std::vector<Replay>& replays);

  void persistPeople(Instant now, const std::vector<std::int64_t>& seeds);
  void persistCaches(const std::vector<std::int64_t>& seeds);
  // Records the backlog (owed ids up to `backlogTop_`), newest first, a portion at a time,
  // while the pacer grants.
  std::size_t recordBacklog(Instant now, const std::set<std::string>& landed);
  std::optional<std::string> mineTitle(const std::string& ref, bool moved);

  std::shared_ptr<DataStore> data_;
  Distiller distiller_;
  std::shared_ptr<RepoCache> repo_;
  std::map<std::string, std::optional<AgentSessionFacts>> sessionFacts_;
  std::shared_ptr<const TranscriptExclusions> excludedTools_;
  std::set<std::string> logOnce_;
  std::map<std::string, MinedTitle> minedTitles_;
  std::map<std::string, SessionArtifact> persistedSessions_;
  Resolution resolved_;
  std::set<std::string> unsettled_;
  std::set<std::string> persistedSealed_;
  std::set<std::string> persistedSubjects_;
  // The distiller's sealed chapters before this index were written, folded and linked by
  // a pass that ran to its end; a pass that fails leaves it, so the next one looks again.
  std::size_t sealedHandled_ = 0;
  std::optional<MomentStamp> lastStamp_;
  bool atRest_ = false;
  std::int64_t lastPassTallied_ = 0;
  std::int64_t distilRev_ = 0;
  bool booted_ = false;
  std::int64_t bootWaits_ = 0;
  std::function<bool()> loadBusy_;
  std::int64_t loadWaitsAtMost_ = 0;
  std::int64_t loadWaits_ = 0;
  std::map<std::int64_t, std::vector<Sighting>> sightingsByMoment_;
  // A migrated store's first pass owes every moment: bits, not a tree node each.
  IdBits owedSeeds_;
  IdBits bootSeeds_;
  std::int64_t owedStalledPasses_ = 0;
  std::shared_ptr<WorkPacer> pacer_;
  // The largest moment id stored when the driver started: ids above it are this
  // session's captures. Unknown (the read failed): every moment counts as backlog.
  std::int64_t backlogTop_ = std::numeric_limits<std::int64_t>::max();
  SealedCallback onChaptersSealed_;
  std::optional<Clock::time_point> launched_;
  std::shared_ptr<DirWell> dirs_ = DirWell::make();
  std::map<std::string, Tally> baseStats_;
  std::map<Pair, std::int64_t> baseAffinity_;
  std::set<std::string> foldedChapters_;
  std::set<std::string> lastLiveKeys_;
  std::set<Pair> lastLivePairs_;
};

// Whole milliseconds rounded down, "<1" below one millisecond.
std::string distilMillis(std::chrono::steady_clock::duration d);

}  // namespace quorvan::engine
