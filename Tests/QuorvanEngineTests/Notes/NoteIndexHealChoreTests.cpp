// The heal chore's pacing against a scripted store.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "Fixtures/TempDir.h"
#include "QuorvanEngine/Distil/NoteIndexHealChore.h"
#include "QuorvanEngine/StoreLanes.h"
#include "QuorvanEngine/Trace.h"

using namespace quorvan::engine;

namespace {

struct ScriptedTotals final : NoteIndexTotals {
  int senses = 0, heals = 0;
  std::vector<double> reindexBudgets;  // the budget of each re-index call
  int reindexLeft = 0;                 // calls before nothing is owed
  double* clock = nullptr;             // advanced by reindexTakes a call
  double reindexTakes = 0;
  bool reindexOlderRows(double budgetSeconds, std::int64_t) override {
    reindexBudgets.push_back(budgetSeconds);
    if (clock) *clock += reindexTakes;
    return --reindexLeft > 0;
  }
  bool senseThrows = false, healThrows = false;
  std::optional<NoteIndexDrift> drift = NoteIndexDrift{11, 330, 13, 0, 0, 0.4};
  std::optional<NoteIndexDrift> noteIndexDrift() override {
    ++senses;
    if (senseThrows) throw std::runtime_error("disk I/O error");
    return drift;
  }
  NoteIndexDrift healNoteIndex() override {
    ++heals;
    if (healThrows) throw std::runtime_error("not proven");
    return {11, 330, 13, 12, 340, 8.6};
  }
};

struct Harness {
  ScriptedTotals store;
  MeetingQuiet answer = MeetingQuiet::quiet();
  double clock = 10000;
  NoteIndexHealChore chore{store, [this] { return answer; }, [this] { return Instant(clock); }};
};

}  // namespace

TEST(NoteIndexHealChore, DescriptionOfAHeal) {
  EXPECT_EQ((NoteIndexDrift{11, 330, 13, 12, 340, 8.6}).description(),
            "the record claimed 11 row(s) / 330 token(s), the index held 13 \xE2\x80\x94 rewrote 12 row(s) / 340 token(s) in 9 ms");
  EXPECT_EQ((NoteIndexDrift{1, 2, 3, 4, 5, 2.5}).description(),
            "the record claimed 1 row(s) / 2 token(s), the index held 3 \xE2\x80\x94 rewrote 4 row(s) / 5 token(s) in 3 ms");
}

TEST(NoteIndexHealChore, RunsOnlyWhenQuiet) {
  for (auto answer : {MeetingQuiet::stale(), MeetingQuiet::paused(), MeetingQuiet::inCall("zoom")}) {
    Harness h;
    h.answer = answer;
    EXPECT_EQ(h.chore.run(), std::nullopt);
    EXPECT_EQ(h.store.senses, 0);
    EXPECT_EQ(h.chore.lastSense(), std::nullopt);
    EXPECT_EQ(h.chore.lastHeal(), std::nullopt);
  }
}

TEST(NoteIndexHealChore, PacesSensesAndHeals) {
  quorvan::testing::TempDir dir;
  Trace::redirect((dir / "trace.log").string(), (dir / "daemon.log").string());
  Trace::setEnabled(true);

  Harness h;
  auto first = h.chore.run();  // the first drift after a start heals at once
  ASSERT_TRUE(first);
  EXPECT_EQ(first->rowsWritten, 12);
  h.clock += 30;
  EXPECT_EQ(h.chore.run(), std::nullopt);  // 30 s later: no second sense
  EXPECT_EQ(h.store.senses, 1);

  h.clock += 3600;  // an hour on: sensed, drift seen, but inside the heal floor
  EXPECT_EQ(h.chore.run(), std::nullopt);
  EXPECT_EQ(h.store.senses, 2);
  EXPECT_EQ(h.store.heals, 1);

  h.clock += 3600;
  h.store.senseThrows = true;
  EXPECT_EQ(h.chore.run(), std::nullopt);
  EXPECT_EQ(h.chore.lastSense(), Instant(h.clock));  // a failed sense counts for its hour
  h.store.senseThrows = false;
  h.clock += 1800;
  EXPECT_EQ(h.chore.run(), std::nullopt);
  EXPECT_EQ(h.store.senses, 3);

  h.clock += 21600;
  h.store.healThrows = true;
  EXPECT_EQ(h.chore.run(), std::nullopt);
  EXPECT_EQ(h.store.heals, 2);
  EXPECT_EQ(h.chore.lastHeal(), Instant(h.clock));
  const std::string trace = quorvan::testing::readFile(dir / "trace.log");
  Trace::setEnabled(false);  // also wipes the trace file

  EXPECT_NE(trace.find("quorvan [distil] note index heal \xE2\x80\x94 the record claimed 11 row(s) / 330 token(s), the index "
                       "held 13 \xE2\x80\x94 rewrote 12 row(s) / 340 token(s) in 9 ms"),
            std::string::npos);
  EXPECT_NE(trace.find("drift seen and NOT healed yet (the record claimed 11 row(s) / 330 token(s), the index held 13 "
                       "\xE2\x80\x94 rewrote 0 row(s) / 0 token(s) in 0 ms); the last heal was 3630 s ago and the floor "
                       "is 21600 s"),
            std::string::npos);
  EXPECT_NE(trace.find("the sense could not read the record: disk I/O error"), std::string::npos);
  EXPECT_NE(trace.find("REFUSED (the record claimed 11 row(s)"), std::string::npos);
  EXPECT_NE(trace.find("): not proven"), std::string::npos);
}

// A lane that failed on a damaged index stands again only when the repair mended every
// damaged table; a table that cannot be rebuilt keeps health naming the lane and why.
TEST(NoteIndexHealChore, OnlyARepairThatMendedEverythingStandsTheDamagedLanes) {
  struct MendingTotals final : NoteIndexTotals {
    TextIndexMend answer;
    std::optional<NoteIndexDrift> noteIndexDrift() override { return std::nullopt; }
    NoteIndexDrift healNoteIndex() override { return {}; }
    TextIndexMend mendTextIndexes() override { return answer; }
  };
  struct Case {
    const char* name;
    TextIndexMend mend;
    bool stillFailing;
    const char* named;  // what the failing lanes then say, when they fail
  };
  const Case cases[] = {
      {"every damaged table rebuilt", {"rebuilt the damaged text index note_fts (…)", ""}, false, ""},
      {"nothing found damaged", {"", ""}, true, "storing windows (SQLite error 1: no such table: moment_text_content)"},
      {"a table that cannot be rebuilt",
       {"", "moment_text cannot be rebuilt: its table moment_text_content is gone"},
       true,
       "rebuilding a damaged text index (moment_text cannot be rebuilt: its table moment_text_content is gone)"},
      {"one rebuilt, another that cannot be",
       {"rebuilt the damaged text index note_fts (…)", "moment_text cannot be rebuilt: its table moment_text_content is gone"},
       true,
       "storing windows (SQLite error 1: no such table: moment_text_content)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreLanes::reset();
    MendingTotals store;
    store.answer = c.mend;
    NoteIndexHealChore chore{store, [] { return MeetingQuiet::quiet(); }, [] { return Instant(10000); }};
    StoreLanes::failed("storing windows", "SQLite error 1: no such table: moment_text_content");
    chore.run();
    const auto failing = StoreLanes::failing();
    EXPECT_EQ(failing.has_value(), c.stillFailing) << failing.value_or("");
    if (failing) {
      EXPECT_NE(failing->find(c.named), std::string::npos) << *failing;
    }
    // Each later pass answers the same: a lasting damage is never taken as mended.
    StoreLanes::repairOwed();
    chore.run();
    EXPECT_EQ(StoreLanes::failing().has_value(), c.stillFailing);
    // Nor by a later repair that rebuilt another index: a loss stays named, and a chore
    // that lost nothing stands whole.
    store.answer = {"rebuilt the damaged text index entity_name (…)", ""};
    StoreLanes::repairOwed();
    chore.run();
    const bool lost = !c.mend.unmendable.empty();
    EXPECT_EQ(StoreLanes::failing().has_value(), lost) << StoreLanes::failing().value_or("");
    if (lost) {
      EXPECT_NE(StoreLanes::failing()->find(c.mend.unmendable), std::string::npos) << *StoreLanes::failing();
    }
  }
  StoreLanes::reset();
}

TEST(NoteIndexHealChore, TheReIndexWorksWhatThePacerGrantsAndIsChargedWhatItTook) {
  // 50 ms in every 2 s while the user works: a step works the grant, and the 80 ms it
  // took keep the next ones from working until the share has come back.
  double steady = 0;
  bool working = true;
  auto pacer = std::make_shared<WorkPacer>(WorkPacer::Pace{0.05, 2, 0.5}, [&] { return steady; });
  pacer->userWorking([&] { return working; });
  Harness h;
  h.store.clock = &steady;
  h.store.reindexTakes = 0.08;
  h.store.reindexLeft = 100;
  h.chore.paceBy(pacer);
  struct Step {
    double at;
    bool working;
    std::vector<double> budgets;  // what the store was asked to work, in order, by then
  };
  const std::vector<Step> steps{
      {0, true, {0.05}},               // the first budget at once
      {1, true, {0.05}},               // 80 ms charged: nothing until 2 × (0.08 / 0.05) s after
      {3.1, true, {0.05}},             // still paying back
      {3.3, true, {0.05, 0.05}},       // a whole budget again
      {3.4, false, {0.05, 0.05, 0.5}}, // the user away: a run of the away budget
      {3.5, false, {0.05, 0.05, 0.5, 0.5}},
  };
  for (const auto& st : steps) {
    steady = st.at;
    working = st.working;
    EXPECT_TRUE(h.chore.reindexStep());
    EXPECT_EQ(h.store.reindexBudgets, st.budgets) << "at " << st.at << " s";
  }
  // Nothing owed: the step says so, for the catch-up to stop asking.
  h.store.reindexLeft = 1;
  EXPECT_FALSE(h.chore.reindexStep());
  EXPECT_FALSE(h.chore.reindexOwesMore());
}
