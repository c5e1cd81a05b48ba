// NoteIndexHealChore: the housekeeping chore that watches the notes' full-text index.
//
// On each distillation pass the live runner calls run(). When the meeting-quiet probe
// answers quiet and `senseEvery` has passed since the last sense, it asks the store
// whether FTS5's recorded totals still agree with the index; on drift, and when
// `healEvery` has passed since the last heal, it has the store rebuild and prove the
// index. A failed sense or heal still counts for its interval. Reports go to the
// "distil" trace channel. Each pass also works off a little of the re-index of rows
// an older build indexed (NoteIndexTotals::reindexOlderRows), at the pacer's pace when
// one is given. Never throws. Driven from one queue, one call at a time:
// the stamps take no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "QuorvanEngine/Distil/Meeting/MeetingQuiet.h"
#include "QuorvanEngine/Distil/NoteIndexTotals.h"
#include "QuorvanFoundations/Instant.h"
#include "QuorvanFoundations/WorkPacer.h"

namespace quorvan::engine {

class NoteIndexHealChore final {
 public:
  static constexpr double senseEverySeconds = 3600;
  static constexpr double healEverySeconds = 21600;
  // Each pass works off this long of the re-index of rows an older build indexed.
  static constexpr double rewordBudgetSeconds = 2;
  // Each pass looks at the stored rows for about this long (NoteIndexTotals::lookAtRows),
  // a round of every table and index begun at most this often, as shipped.
  static constexpr double rowLookBudgetSeconds = 0.5;
  static constexpr double rowLookEverySeconds = 1800;
  static constexpr std::string_view rewordLane = "indexing words again";

  // `rewordRowsAPass` bounds the rows each pass re-indexes as well as its time (0: only
  // the time); a test sets it to watch a re-index that a fast machine would otherwise
  // finish within one pass.
  NoteIndexHealChore(NoteIndexTotals& index, std::function<MeetingQuiet()> quiet,
                     std::function<Instant()> now = defaultNow(), double senseEvery = senseEverySeconds,
                     double healEvery = healEverySeconds, std::int64_t rewordRowsAPass = 0,
                     double rowLookEvery = rowLookEverySeconds);

  // The heal's report when a heal succeeded during this call, otherwise nothing.
  std::optional<NoteIndexDrift> run();

  // The re-index then works what `pacer` grants at each step instead of
  // rewordBudgetSeconds a pass, its time (the writes included) charged to it: the share
  // of a core the catch-up keeps while the user works, shared with the other workers
  // charged to the same pacer, and runs back to back while they are away.
  void paceBy(std::shared_ptr<WorkPacer> pacer) { pacer_ = std::move(pacer); }
  // One step of the re-index alone, as run() takes it: for the catch-up runs between
  // passes. True while more is owed (or not yet known: the first step finds out).
  bool reindexStep();
  bool reindexOwesMore() const { return reindexOwed_; }
  // A pass bounded by rows is a test's, which watches the re-index pass by pass: only
  // the passes step it then.
  bool reindexStepsBetweenPasses() const { return rewordRowsAPass_ == 0; }

  std::optional<Instant> lastSense() const { return lastSense_; }
  std::optional<Instant> lastHeal() const { return lastHeal_; }

 private:
  static std::function<Instant()> defaultNow();

  NoteIndexTotals& index_;
  std::function<MeetingQuiet()> quiet_;
  std::function<Instant()> now_;
  double senseEvery_;
  double healEvery_;
  std::int64_t rewordRowsAPass_;
  std::shared_ptr<WorkPacer> pacer_;
  bool reindexOwed_ = true;
  double rowLookEvery_;
  std::optional<Instant> lastSense_;
  std::optional<Instant> lastHeal_;
  // What the repairs so far could not give back, in words: named until the daemon ends.
  std::string lost_;
};

}  // namespace quorvan::engine
