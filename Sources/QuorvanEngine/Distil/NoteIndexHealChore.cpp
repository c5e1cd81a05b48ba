#include "QuorvanEngine/Distil/NoteIndexHealChore.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "QuorvanFoundations/WallClock.h"
#include "QuorvanEngine/StoreLanes.h"
#include "QuorvanEngine/Trace.h"

namespace quorvan::engine {

namespace {
constexpr std::string_view healLane = "healing the memories' index";
constexpr std::string_view mendLane = StoreLanes::mendingLane;
}  // namespace

std::string NoteIndexDrift::description() const {
  return "the record claimed " + std::to_string(recorded) + " row(s) / " + std::to_string(tokens) +
         " token(s), the index held " + std::to_string(held) + " \xE2\x80\x94 rewrote " + std::to_string(rowsWritten) +
         " row(s) / " + std::to_string(tokensWritten) + " token(s) in " +
         std::to_string(static_cast<long long>(std::round(ms))) + " ms";
}

NoteIndexHealChore::NoteIndexHealChore(NoteIndexTotals& index, std::function<MeetingQuiet()> quiet,
                                       std::function<Instant()> now, double senseEvery, double healEvery,
                                       std::int64_t rewordRowsAPass, double rowLookEvery)
    : index_(index),
      quiet_(std::move(quiet)),
      now_(std::move(now)),
      senseEvery_(senseEvery),
      healEvery_(healEvery),
      rewordRowsAPass_(rewordRowsAPass),
      rowLookEvery_(rowLookEvery) {}

std::function<Instant()> NoteIndexHealChore::defaultNow() {
  return [] { return WallClock::now(); };
}

bool NoteIndexHealChore::reindexStep() {
  try {
    double budget = rewordBudgetSeconds;
    double started = 0;
    if (pacer_) {
      started = pacer_->now();
      budget = pacer_->grant();
      // The share is spent for now: the catch-up run armed next takes it up.
      if (budget <= 0) return reindexOwed_;
    }
    try {
      reindexOwed_ = index_.reindexOlderRows(budget, rewordRowsAPass_);
    } catch (...) {
      if (pacer_) pacer_->spent(pacer_->now() - started);
      throw;
    }
    if (pacer_) pacer_->spent(pacer_->now() - started);
    StoreLanes::succeeded(std::string(rewordLane));
  } catch (const std::exception& e) {
    // A failing step is not retried back to back: the next pass tries again.
    reindexOwed_ = false;
    StoreLanes::failed(std::string(rewordLane), e.what());
    Trace::log("distil", [&] { return std::string("indexing words again \xE2\x80\x94 FAILED: ") + e.what(); });
  }
  return reindexOwed_;
}

std::optional<NoteIndexDrift> NoteIndexHealChore::run() {
  // A write or a read that failed as if an index were damaged is answered at the next
  // pass, whatever the cadence of the sense: until then the lane stays failing.
  // So is an index found missing a table of its own, whether or not a reader met it.
  bool owed = StoreLanes::takeRepairOwed();
  if (!owed) {
    try {
      owed = index_.textIndexDamage().has_value();
    } catch (const std::exception&) {
    }
  }
  if (owed) {
    try {
      const auto mended = index_.mendTextIndexes();
      if (!mended.said().empty()) {
        Trace::log("distil", [&] { return "text index repair \xE2\x80\x94 " + mended.said(); });
        // Rebuilds and losses go in the daemon's log (its standard error) whatever the
        // diagnostic setting: they change what the user's searches find.
        std::fprintf(stderr, "quorvan: store \xE2\x86\x92 %s\n", mended.said().c_str());
      }
      // A loss stays named for the daemon's life: a later repair of another index does
      // not mend it.
      if (!mended.unmendable.empty() && lost_.find(mended.unmendable) == std::string::npos)
        lost_ += (lost_.empty() ? "" : "; ") + mended.unmendable;
      if (!lost_.empty()) {
        // What cannot be rebuilt stays named: the lanes that failed on it keep failing,
        // and this lane says why, until the store is whole again.
        StoreLanes::failed(std::string(mendLane), lost_);
        if (mended.unmendable.empty() && !mended.rebuilt.empty()) StoreLanes::repaired();
      } else {
        StoreLanes::succeeded(std::string(mendLane));
        // Only a repair that mended every damaged table stands the lanes that failed on it.
        if (!mended.rebuilt.empty()) StoreLanes::repaired();
      }
    } catch (const std::exception& e) {
      const std::string what = e.what();
      StoreLanes::failed(std::string(mendLane), what);
      Trace::log("distil", [&] { return "text index repair \xE2\x80\x94 FAILED: " + what; });
    }
  }
  // A little of the look at the stored rows at each pass: damage in a page of rows or in
  // an index's content is found within a round, named in health, and an index rebuilt.
  try {
    index_.lookAtRows(rowLookBudgetSeconds, rowLookEvery_);
  } catch (const std::exception& e) {
    Trace::log("distil", [&] { return std::string("the look at the stored rows \xE2\x80\x94 FAILED: ") + e.what(); });
  }
  // Rows an older build indexed with an older reading are indexed again a little at
  // each pass, while the store serves.
  (void)reindexStep();
  if (quiet_().kind != MeetingQuiet::Case::quiet) return std::nullopt;
  const Instant t = now_();
  if (lastSense_ && t.seconds - lastSense_->seconds < senseEvery_) return std::nullopt;
  lastSense_ = t;

  std::optional<NoteIndexDrift> drift;
  try {
    drift = index_.noteIndexDrift();
  } catch (const std::exception& e) {
    const std::string what = e.what();
    StoreLanes::failed(std::string(healLane), what);
    Trace::log("distil", [&] { return "note index heal \xE2\x80\x94 the sense could not read the record: " + what; });
    return std::nullopt;
  }
  if (!drift) return std::nullopt;

  if (lastHeal_ && t.seconds - lastHeal_->seconds < healEvery_) {
    const double since = t.seconds - lastHeal_->seconds;
    Trace::log("distil", [&] {
      return "note index heal \xE2\x80\x94 drift seen and NOT healed yet (" + drift->description() +
             "); the last heal was " + std::to_string(static_cast<long long>(since)) + " s ago and the floor is " +
             std::to_string(static_cast<long long>(healEvery_)) + " s";
    });
    return std::nullopt;
  }
  lastHeal_ = t;
  try {
    NoteIndexDrift report = index_.healNoteIndex();
    StoreLanes::succeeded(std::string(healLane));
    Trace::log("distil", [&] { return "note index heal \xE2\x80\x94 " + report.description(); });
    return report;
  } catch (const std::exception& e) {
    const std::string what = e.what();
    StoreLanes::failed(std::string(healLane), what);
    Trace::log("distil", [&] { return "note index heal \xE2\x80\x94 REFUSED (" + drift->description() + "): " + what; });
    return std::nullopt;
  }
}

}  // namespace quorvan::engine
