#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "Fixtures/DistilDay.h"
#include "Fixtures/TempDir.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/Distil/DistilDriver.h"
#include "QuorvanEngine/Refs/RefStamp.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanFoundations/WorkPacer.h"

namespace quorvan::engine {
namespace {

namespace day = quorvan::testing::distilday;

// Sends the trace to a scratch file for the test's life.
struct TraceCapture {
  quorvan::testing::TempDir dir;
  TraceCapture() {
    Trace::redirect((dir / "trace.log").string(), (dir / "daemon.log").string());
    Trace::setEnabled(true);
  }
  ~TraceCapture() { Trace::setEnabled(false); }
  std::string text() const {
    std::ifstream in(dir / "trace.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::size_t count(const std::string& needle) const {
    auto t = text();
    std::size_t n = 0;
    for (auto p = t.find(needle); p != std::string::npos; p = t.find(needle, p + 1)) ++n;
    return n;
  }
};

// Replays the day on a fresh driver, replacing it by one restored from the store
// after pass number `restartAfter` (none: one uninterrupted run).
std::string runDay(DataStore& store, std::shared_ptr<DataStore> shared, std::optional<std::size_t> restartAfter,
                   std::vector<std::string>* sealedSeen = nullptr) {
  auto make = [&] {
    return std::make_unique<DistilDriver>(shared, nullptr, nullptr,
                                          [&](const std::vector<std::string>& ids) {
                                            if (sealedSeen) sealedSeen->insert(sealedSeen->end(), ids.begin(), ids.end());
                                          },
                                          std::nullopt);
  };
  auto driver = make();
  day::Replay replay(store);
  auto beats = day::Replay::beats();
  for (std::size_t i = 0; i < beats.size(); ++i) {
    replay.feed(beats[i]);
    driver->pass(Instant(beats[i]));
    if (restartAfter && *restartAfter == i) driver = make();
  }
  return day::dump(store);
}

TEST(DistilDriverDay, ReplayedDayOnTheInMemoryStore) {
  auto store = std::make_shared<InMemoryDataStore>();
  std::vector<std::string> sealed;
  runDay(*store, store, std::nullopt, &sealed);
  auto chapters = store->chapters();
  ASSERT_EQ(chapters.size(), 4u);
  struct Want {
    const char* id;
    std::vector<std::int64_t> members;
    ChapterKind kind;
    double start, end;
    std::int64_t dwell;
    std::vector<std::string> links;
  };
  const std::string app = "project:github.com/acme/app", ticket = "ticket:acme.atlassian.net:APP-12";
  std::vector<Want> want{
      {"ch:0", {1, 2}, ChapterKind::work, 0, 200, 350, {app, ticket}},
      {"ch:1", {3}, ChapterKind::work, 350, 350, 300, {"project:github.com/acme/docs"}},
      {"ch:2", {4, 5, 6}, ChapterKind::meeting, 1500, 2100, 900, {app}},
      {"ch:3", {7, 8}, ChapterKind::work, 2500, 2600, 160, {app, ticket}},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& c = chapters[i];
    EXPECT_EQ(c.id, want[i].id);
    EXPECT_EQ(c.momentIDs, want[i].members) << c.id;
    EXPECT_EQ(c.kind, want[i].kind) << c.id;
    EXPECT_EQ(c.start, Instant(day::T0 + want[i].start)) << c.id;
    EXPECT_EQ(c.end, Instant(day::T0 + want[i].end)) << c.id;
    EXPECT_TRUE(c.sealed) << c.id;
    EXPECT_EQ(c.dwell, want[i].dwell) << c.id;
    EXPECT_EQ(c.links, want[i].links) << c.id;
  }
  EXPECT_EQ(sealed, (std::vector<std::string>{"ch:0", "ch:1", "ch:2", "ch:3"}));  // each reported once

  auto stat = store->entityStat(app);
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->visits, 5);
  EXPECT_EQ(stat->dwell, 200 + 150 + 600 + 100 + 60);
  EXPECT_EQ(store->entityStat(ticket), (EntityStat{2, 0, 250}));
  EXPECT_EQ(store->affinityWeight(app, ticket), 1);
  EXPECT_EQ(store->affinityWeight(ticket, app), 1);
  auto links = store->entityLinks("artifact:claude/s1");
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0], (EntityEdge{"artifact:claude/s0", EdgeRole::continues}));

  EXPECT_EQ(store->person("person:ada@example.com"), "Ada Lovelace");
  EXPECT_TRUE(store->maybePerson("maybe:tile:Grace"));
  ASSERT_TRUE(store->tracker("APP"));
  EXPECT_EQ(store->tracker("APP")->site, "acme.atlassian.net");
  EXPECT_TRUE(store->setting("distil_rev"));
}

TEST(DistilDriverDay, RestartAtEveryPassGivesTheSameStore) {
  auto base = std::make_shared<InMemoryDataStore>();
  auto expected = runDay(*base, base, std::nullopt);
  auto beats = day::Replay::beats().size();
  for (std::size_t k = 0; k < beats; ++k) {
    auto store = std::make_shared<InMemoryDataStore>();
    ASSERT_EQ(runDay(*store, store, k), expected) << "restarted after pass " << k;
  }
}

// A store whose named write refuses once, on its `failAt`-th call.
class RefusesOnce : public InMemoryDataStore {
 public:
  RefusesOnce(std::string write, int failAt) : write_(std::move(write)), failAt_(failAt) {}
  void reconcileChapters(const std::vector<DistChapter>& chapters) override {
    refuse("reconcile");
    InMemoryDataStore::reconcileChapters(chapters);
  }
  void putChapterSubjects(const std::string& chapter, const std::vector<ChapterSubject>& subjects) override {
    refuse("subjects");
    InMemoryDataStore::putChapterSubjects(chapter, subjects);
  }
  void upsertEntityStat(const std::string& id, std::int64_t visits, std::int64_t inDegree,
                        std::int64_t dwell) override {
    refuse("stat");
    InMemoryDataStore::upsertEntityStat(id, visits, inDegree, dwell);
  }
  void attachChapterLink(const std::string& chapter, const std::string& ref) override {
    refuse("link");
    InMemoryDataStore::attachChapterLink(chapter, ref);
  }
  bool refused() const { return calls_ >= failAt_; }

 private:
  void refuse(const char* write) {
    if (write_ == write && ++calls_ == failAt_) throw std::runtime_error(std::string("refused: ") + write);
  }
  std::string write_;
  int failAt_;
  int calls_ = 0;
};

// A pass looks only at the chapters sealed since the last pass that ran to its end.
// One that fails at any of its writes, at any call of it in the day, leaves those
// chapters to the next, which writes, folds and links them: the day's store ends as the
// uninterrupted day's.
TEST(DistilDriverDay, APassThatFailsLeavesItsChaptersToTheNext) {
  auto base = std::make_shared<InMemoryDataStore>();
  const auto expected = runDay(*base, base, std::nullopt);
  const auto beats = day::Replay::beats();
  for (const char* write : {"reconcile", "subjects", "stat", "link"}) {
    for (int failAt = 1;; ++failAt) {
      SCOPED_TRACE(std::string(write) + " refused at call " + std::to_string(failAt));
      auto store = std::make_shared<RefusesOnce>(write, failAt);
      DistilDriver driver(store, nullptr, nullptr, nullptr, std::nullopt);
      day::Replay replay(*store);
      for (double at : beats) {
        replay.feed(at);
        try {
          driver.pass(Instant(at));
        } catch (const std::exception&) {
        }
      }
      driver.pass(Instant(beats.back()));  // the one after a failure in the day's last pass
      if (!store->refused()) break;  // the day makes fewer such writes
      ASSERT_EQ(day::dump(*store), expected);
    }
  }
}

// The live chapter's subjects follow its members on every pass: their dwell as stamped
// since, and a member forgotten meanwhile leaves them.
TEST(DistilDriverDay, TheLiveChaptersSubjectsFollowItsMembers) {
  auto store = std::make_shared<InMemoryDataStore>();
  DistilDriver driver(store, nullptr, nullptr, nullptr, std::nullopt);
  store->append(day::moment(1, 10, "Editor", 5), std::nullopt, {}, {});
  store->append(day::moment(2, 20, "Editor", 5), std::nullopt, {}, {});
  store->append(day::moment(3, 30, "Terminal", 7), std::nullopt, {}, {});
  const auto subjects = [&] {
    std::map<std::string, std::int64_t> out;
    for (const auto& c : store->chapters())
      if (!c.sealed)
        for (const auto& s : store->chapterSubjects(c.id)) out[s.subject] = s.dwell;
    return out;
  };
  using Totals = std::map<std::string, std::int64_t>;
  driver.pass(Instant(day::T0 + 40));
  EXPECT_EQ(subjects(), (Totals{{"app:Editor", 10}, {"app:Terminal", 7}}));
  store->stampDwell(2, 50);
  driver.pass(Instant(day::T0 + 50));
  EXPECT_EQ(subjects(), (Totals{{"app:Editor", 55}, {"app:Terminal", 7}}));
  store->deleteMoment(3);
  driver.pass(Instant(day::T0 + 60));
  EXPECT_EQ(subjects(), (Totals{{"app:Editor", 55}}));
}

TEST(DistilDriverDay, RestCheckAndTraceLines) {
  TraceCapture trace;
  auto store = std::make_shared<InMemoryDataStore>();
  DistilDriver driver(store, nullptr, nullptr, nullptr, DistilDriver::Clock::now());
  EXPECT_NE(trace.text().find("quorvan [distil] init — restored 0 stored chapters (0 sealed), snapshot 0 members in <1 ms"),
            std::string::npos);
  EXPECT_NE(trace.text().find(", re-hydrated 0 unsealed rows, cursor 0, kicked 0 folders\n"), std::string::npos);
  store->append(day::moment(1, 0, "Editor", 30), std::nullopt, {"project:p"}, {});
  driver.pass(Instant(day::T0 + 10));
  EXPECT_EQ(trace.count("first pass done "), 1u);
  driver.pass(Instant(day::T0 + 700));  // seals the idle chapter
  driver.pass(Instant(day::T0 + 730));  // writes it; nothing is live any more
  auto passes = trace.count("pass ok");
  driver.pass(Instant(day::T0 + 760));
  driver.pass(Instant(day::T0 + 790));
  EXPECT_EQ(trace.count("pass ok"), passes);  // at rest: no pass ran
  EXPECT_EQ(trace.count("first pass done "), 1u);
  EXPECT_EQ(store->setting("distil_rev"), std::to_string(store->moments(0).rev));

  // A restart reads the cursor and the chapter back.
  DistilDriver again(store, nullptr, nullptr, nullptr, std::nullopt);
  EXPECT_NE(trace.text().find("init — restored 1 stored chapters (1 sealed), snapshot 1 members in"), std::string::npos);
  EXPECT_EQ(again.cursor(), store->moments(0).rev);
}

// The first pass waits while another heavy read of the store runs, for a few passes
// at most; once it has run, a busy store no longer holds later passes.
TEST(DistilDriverDay, FirstPassWaitsItsTurnBehindAHeavyLoad) {
  struct Case {
    const char* name;
    std::vector<bool> busyAtPass;  // what the load answers at each pass
    std::size_t firstFoldAt;       // the pass (from 0) that folds first
  };
  const std::vector<Case> cases = {
      {"nothing running: the first pass folds", {false, false}, 0},
      {"the load ends: the pass after folds", {true, false, false}, 1},
      {"the load outlasts the waits: the third pass folds anyway", {true, true, true, true}, 2},
  };
  for (const auto& c : cases) {
    TraceCapture trace;
    auto store = std::make_shared<InMemoryDataStore>();
    store->append(day::moment(1, 0, "Editor", 30), std::nullopt, {"project:p"}, {});
    DistilDriver driver(store, nullptr, nullptr, nullptr, DistilDriver::Clock::now());
    std::size_t at = 0;
    driver.firstPassWaitsWhile([&] { return c.busyAtPass.at(at); }, 2);
    for (at = 0; at < c.busyAtPass.size(); ++at) {
      driver.pass(Instant(day::T0 + 40 + 30 * static_cast<double>(at)));
      const bool folded = !store->chapters().empty();
      EXPECT_EQ(folded, at >= c.firstFoldAt) << c.name << ", pass " << at;
    }
    EXPECT_EQ(trace.count("first pass done "), 1u) << c.name;
    EXPECT_EQ(trace.count("the first fold waits ("), c.firstFoldAt) << c.name;
  }
}

TEST(DistilDriverDay, AFailingWriteKeepsMomentsOwedAndReportsTheStall) {
  TraceCapture trace;
  auto store = std::make_shared<InMemoryDataStore>();
  std::vector<std::string> sealed;
  DistilDriver driver(store, nullptr, nullptr, [&](const std::vector<std::string>& ids) { sealed = ids; },
                      std::nullopt);
  for (int id = 1; id <= 3; ++id) store->append(day::moment(id, id * 10, "Editor", 5), std::nullopt, {"project:p"}, {});
  // Another writer already holds a sealed "ch:0": every reconcile of the driver's live
  // "ch:0" is refused, so the pass ends with that error each time.
  DistChapter taken;
  taken.id = "ch:0";
  taken.sealed = true;
  store->reconcileChapters({taken});
  for (int pass = 1; pass <= 6; ++pass) {
    EXPECT_ANY_THROW(driver.pass(Instant(day::T0 + 100 + pass * 30))) << pass;
    if (pass < 5) {
      EXPECT_EQ(driver.owedStall(), std::nullopt) << pass;
    }
  }
  EXPECT_EQ(driver.owedStall(), "distil has not recorded 3 moment(s) for 5 passes in a row");
  EXPECT_EQ(trace.count("DISTIL OWES — distil has not recorded 3 moment(s)"), 1u);
  EXPECT_EQ(store->setting("distil_rev"), std::nullopt);  // never banked while owing
  EXPECT_TRUE(sealed.empty());
}

// The moments a store held before the driver started (a migrated store's backlog),
// `backlog` of them.
std::shared_ptr<InMemoryDataStore> backlogStore(std::int64_t backlog) {
  auto store = std::make_shared<InMemoryDataStore>();
  for (std::int64_t id = 1; id <= backlog; ++id)
    store->append(day::moment(id, static_cast<double>(id), "Editor", 1), std::nullopt, {"project:old"}, {});
  return store;
}

// The pacer's clock while the driver works: every reading is `tick` seconds after the one
// before, as if each stretch of work between two readings took that long; between
// passes and steps it stands still, moved on only by the test.
struct PassClock {
  double t = 0;
  double tick = 0.02;
  bool running = false;
  double read() { return running ? (t += tick) : t; }
  void pass(DistilDriver& driver, double at) {
    run([&] { driver.pass(Instant(at)); });
  }
  std::size_t backlogStep(DistilDriver& driver, double at) {
    std::size_t done = 0;
    run([&] { done = driver.workBacklog(Instant(at)); });
    return done;
  }
  void run(const std::function<void()>& work) {
    running = true;
    try {
      work();
    } catch (...) {
      running = false;
      throw;
    }
    running = false;
  }
};

// Paced, a pass records the backlog only while the pacer grants, newest first and a
// portion at a time, and the rest stays owed for the steps between passes, each after
// the pacer's wait; the moments captured since the start are recorded by every pass,
// the grant spent or not. Unpaced, the first pass records everything owed.
TEST(DistilDriverPaced, TheBacklogKeepsToItsGrantAndTheCurrentCaptureIsNeverHeld) {
  constexpr std::int64_t backlog = 2000;
  const std::size_t portion = DistilDriver::seedPortion;
  struct Case {
    const char* name;
    bool paced;
    bool working;
    std::size_t firstPassAtLeast, firstPassAtMost;  // backlog moments the first pass records
  };
  // At work the 50-ms grant is a few 20-ms portions at most (the last one may overshoot);
  // away, the 0.5-s grant covers the whole backlog, and so does a pass without a pacer.
  const std::vector<Case> cases = {
      {"at work", true, true, portion, 3 * portion},
      {"away", true, false, backlog, backlog},
      {"no pacer", false, true, backlog, backlog},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = backlogStore(backlog);
    PassClock clock;
    auto pacer = std::make_shared<WorkPacer>(WorkPacer::Pace{0.05, 2, 0.5}, [&] { return clock.read(); });
    pacer->userWorking([&] { return c.working; });
    DistilDriver driver(store, nullptr, nullptr, nullptr, std::nullopt);
    if (c.paced) driver.paceBy(pacer);
    auto owedOld = [&] {
      std::size_t n = 0;
      for (std::int64_t id = 1; id <= backlog; ++id) n += driver.owedSeeds().contains(id) ? 1 : 0;
      return n;
    };
    clock.pass(driver, day::T0 + backlog + 10);
    const std::size_t firstPass = backlog - owedOld();
    EXPECT_GE(firstPass, c.firstPassAtLeast);
    EXPECT_LE(firstPass, c.firstPassAtMost);
    EXPECT_TRUE(firstPass % portion == 0 || owedOld() == 0) << firstPass;
    if (owedOld() > 0) {  // the newest went first: the oldest is what is left
      EXPECT_TRUE(driver.owedSeeds().contains(1));
      EXPECT_FALSE(driver.owedSeeds().contains(backlog));
    }
    EXPECT_EQ(driver.owesBacklog(), owedOld() > 0);

    // A moment captured now: the next pass records it whatever is left of the grant
    // (at work, none: that pass comes inside the pacer's wait and records none of the
    // backlog).
    const std::size_t owedBefore = owedOld();
    store->append(day::moment(backlog + 1, backlog + 20, "Terminal", 1), std::nullopt, {"project:now"}, {});
    clock.pass(driver, day::T0 + backlog + 30);
    EXPECT_FALSE(driver.owedSeeds().contains(backlog + 1));
    EXPECT_TRUE(store->entity("project:now").has_value());
    if (c.working && c.paced) {
      EXPECT_EQ(owedOld(), owedBefore);
      EXPECT_GT(pacer->wait(), 0);
    }

    // Step after step, each once the pacer's wait is over, the backlog clears at the
    // pace, no step taking more than its grant's portions; one inside the wait records
    // none.
    int steps = 0;
    while (driver.owesBacklog() && steps < 100) {
      EXPECT_EQ(clock.backlogStep(driver, day::T0 + backlog + 35), 0u) << "inside the wait, step " << steps;
      clock.t += pacer->wait();
      const std::size_t before = owedOld();
      const std::size_t done = clock.backlogStep(driver, day::T0 + backlog + 40);
      EXPECT_EQ(done, before - owedOld()) << "step " << steps;
      EXPECT_GE(before - owedOld(), std::min(before, portion)) << "step " << steps;
      EXPECT_LE(before - owedOld(), 3 * portion) << "step " << steps;
      ++steps;
    }
    EXPECT_EQ(owedOld(), 0u);
    EXPECT_TRUE(driver.owedSeeds().empty());
    EXPECT_FALSE(driver.owesBacklog());
    EXPECT_EQ(steps > 0, c.working && c.paced) << steps;
    EXPECT_GE(steps, c.working && c.paced ? 4 : 0);
    // Nothing owed any more: the next pass banks the cursor, and reports no stall.
    clock.pass(driver, day::T0 + backlog + 60);
    EXPECT_EQ(store->setting("distil_rev"), std::to_string(store->moments(0).rev));
    EXPECT_EQ(driver.owedStall(), std::nullopt);
  }
}

// A pass whose write fails records none of the backlog, paced or not: every moment,
// old and new, stays owed, the cursor is not banked, and the stall is reported after
// five such passes, as without a pacer.
TEST(DistilDriverPaced, AFailingWriteKeepsTheBacklogOwed) {
  constexpr std::int64_t backlog = 300;
  auto store = backlogStore(backlog);
  PassClock clock;
  auto pacer = std::make_shared<WorkPacer>(WorkPacer::Pace{0.05, 2, 0.5}, [&] { return clock.read(); });
  pacer->userWorking([] { return false; });  // away: every pass is granted the most
  DistilDriver driver(store, nullptr, nullptr, nullptr, std::nullopt);
  driver.paceBy(pacer);
  // Another writer has taken a sealed "ch:0" since: every reconcile of the driver's
  // live "ch:0" is refused.
  DistChapter taken;
  taken.id = "ch:0";
  taken.sealed = true;
  store->reconcileChapters({taken});
  store->append(day::moment(backlog + 1, backlog + 20, "Terminal", 1), std::nullopt, {"project:now"}, {});
  for (int pass = 1; pass <= 6; ++pass) {
    EXPECT_ANY_THROW(clock.pass(driver, day::T0 + backlog + 30 * pass)) << pass;
    EXPECT_EQ(driver.owedSeeds().size(), static_cast<std::size_t>(backlog + 1)) << pass;
    EXPECT_TRUE(driver.owesBacklog()) << pass;
    if (pass < 5) {
      EXPECT_EQ(driver.owedStall(), std::nullopt) << pass;
    }
  }
  EXPECT_EQ(driver.owedStall(), "distil has not recorded 301 moment(s) for 5 passes in a row");
  EXPECT_FALSE(store->entity("project:now").has_value());
  EXPECT_EQ(store->setting("distil_rev"), std::nullopt);
}

TEST(DistilDriverSnapshot, BuiltFromStoredChapters) {
  auto store = std::make_shared<InMemoryDataStore>();
  for (auto [id, at] : std::vector<std::pair<int, double>>{{1, 10}, {2, 20}, {3, 20}, {4, 30}})
    store->append(day::moment(id, at, "Editor", 5));
  auto ch = [](std::string id, std::vector<std::int64_t> m, bool sealed) {
    DistChapter c;
    c.id = std::move(id);
    c.momentIDs = std::move(m);
    c.sealed = sealed;
    c.links = {"project:" + c.id};
    return c;
  };
  // The times are read a piece at a time: whatever the piece, the same snapshot (the
  // latest moment may sit in any piece, and a moment shared by two chapters counts once).
  for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, DistilDriver::snapshotTimesAtOnce}) {
    auto r = DistilDriver::snapshot({ch("ch:3", {1, 2}, true), ch("ch:7", {3, 2}, true), ch("ch:8", {4, 99, 1}, false),
                                     ch("ch:9", {}, false)},
                                    *store, piece);
    EXPECT_FALSE(r.failure) << piece;
    EXPECT_EQ(r.snapshot.seq, 10) << piece;
    EXPECT_EQ(r.snapshot.bookmarkID, 3) << piece;  // same time as 2, larger id
    EXPECT_EQ(r.snapshot.bookmarkAt, day::T0 + 20) << piece;
    EXPECT_EQ(r.snapshot.liveID, "ch:8") << piece;  // the first unsealed one
    EXPECT_EQ(r.snapshot.liveLastMoment, 4) << piece;
    EXPECT_EQ(r.snapshot.links.at("ch:7"), (std::vector<std::string>{"project:ch:7"})) << piece;
    auto unknown = DistilDriver::snapshot({ch("ch:1", {77, 78}, false)}, *store, piece);
    EXPECT_EQ(unknown.snapshot.liveLastMoment, 78) << piece;  // no known times: the largest id
    EXPECT_EQ(unknown.snapshot.bookmarkID, -1) << piece;
  }

  for (const char* bad : {"12x", "", "+"}) {
    store->putSetting("distil_rev", bad);
    EXPECT_EQ(DistilDriver(store, nullptr, nullptr, nullptr, std::nullopt).cursor(), 0) << bad;
  }
  store->putSetting("distil_rev", "+17");
  EXPECT_EQ(DistilDriver(store, nullptr, nullptr, nullptr, std::nullopt).cursor(), 17);
}

TEST(DistilDriverSteps, MappersAndTrackers) {
  std::map<std::string, std::vector<std::string>> via{{"cwd:/w", {"project:h/p", "firstcommit:abc"}}};
  EXPECT_EQ(DistilDriver::refs({"cwd:/w", "file:/x", "ticket:t:A-1", "cwd:/w"}, via),
            (std::vector<std::string>{"project:h/p", "firstcommit:abc", "ticket:t:A-1", "project:h/p",
                                      "firstcommit:abc"}));
  EXPECT_EQ(DistilDriver::entityRefs({"cwd:/w", "person:x", "artifact"}, via),
            (std::vector<std::string>{"project:h/p", "artifact"}));
  using T = std::optional<std::pair<std::string, std::string>>;
  EXPECT_EQ(DistilDriver::spokenTracker("ticket:linear.app:eng-42"), (T{{"ENG", "linear.app"}}));
  for (const char* none : {"ticket:linear.app:eng42", "ticket:s:my_x-1", "ticket:a:b:C-1", "ticket:s:-1",
                           "ticket:github.com/o/r#1"})
    EXPECT_EQ(DistilDriver::spokenTracker(none), std::nullopt) << none;
}

// A repository reader that answers at once for folders under /w/app.
class FakeReader final : public RepoReader {
 public:
  RootProbe root(const std::string& cwd) override {
    if (cwd.starts_with("/w/app")) return RootProbe::answer(std::string("/w/app"));
    return RootProbe::answer(std::nullopt);
  }
  std::optional<std::string> remoteURL(const std::string&) override { return "https://github.com/acme/app.git"; }
  std::optional<std::string> firstCommit(const std::string&) override { return "abc123"; }
  std::optional<std::string> branch(const std::string&) override { return "main"; }
};

TEST(DistilDriverWorkspaces, FolderAndFileRefsResolveThroughTheWell) {
  auto store = std::make_shared<InMemoryDataStore>();
  auto cache = std::make_shared<RepoCache>(std::make_shared<FakeReader>());
  store->putSessionFacts("claude", "s1", AgentSessionFacts{"/w/app", "Fix login", "loc-1"}, std::nullopt,
                         Instant(day::T0));
  store->append(day::moment(1, 0, "Editor", 30), std::nullopt,
                {"cwd:/w/app", "file:/w/app/src/main.c", "cwd:/elsewhere", "session:claude:s1"}, {});
  DistilDriver driver(store, cache, nullptr, nullptr, std::nullopt);
  driver.pass(Instant(day::T0 + 10));
  driver.drainResolutions();
  driver.pass(Instant(day::T0 + 40));
  auto id = cache->identity("/w/app");
  ASSERT_TRUE(id);
  auto stamp = RefStamp::folder(*id);
  EXPECT_EQ(driver.resolved().at("cwd:/w/app"), stamp);
  auto file = driver.resolved().at("file:/w/app/src/main.c");
  ASSERT_EQ(file.size(), 3u);
  EXPECT_EQ(file[0], "artifact:" + id->slug.key() + "#src/main.c");
  EXPECT_TRUE(driver.resolved().at("cwd:/elsewhere").empty());
  EXPECT_TRUE(store->entity(file[0]));
  EXPECT_TRUE(store->entity(stamp[0]));
  EXPECT_EQ(driver.resolved().at("session:claude:s1"),
            (std::vector<std::string>{"artifact:claude/s1", stamp[0], stamp[1]}));
  auto session = store->entity("artifact:claude/s1");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->name, "Fix login");
  EXPECT_EQ(session->subKind, "session");
  EXPECT_EQ(session->locator, "loc-1");
  EXPECT_EQ(store->entityLinks("artifact:claude/s1"), (std::vector<EntityEdge>{{stamp[0], EdgeRole::project}}));
  driver.pass(Instant(day::T0 + 70));
  EXPECT_EQ(store->folderRepos().size(), 3u);  // banked once nothing is owed
}

}  // namespace
}  // namespace quorvan::engine
