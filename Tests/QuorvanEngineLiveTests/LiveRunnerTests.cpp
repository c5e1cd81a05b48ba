#include <gtest/gtest.h>

#include "Fixtures/AgentLines.h"
#include "Fixtures/TempDir.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "QuorvanEngineLive/DistilWatchdog.h"
#include "QuorvanEngineLive/LiveExecutor.h"
#include "QuorvanEngineLive/LiveRunner.h"
#include "QuorvanEngineLive/LiveTimer.h"

namespace quorvan::live {
namespace {

using namespace std::chrono_literals;
using quorvan::testing::eventually;

// Waits (bounded) until `pred` holds; the runner's timers are real, so the tests use
// millisecond periods and wait on outcomes, never on fixed sleeps.
struct FakeParts : LiveRunnerParts {
  std::atomic<int> ticks{0}, captureWorks{0}, distils{0}, chorePasses{0}, reels{0}, checkpoints{0};
  std::atomic<int> listings{0}, distilsSeenByChores{0};
  std::atomic<int> sessionStarts{0}, sessionStops{0}, reapers{0}, renames{0}, stale{0}, namings{0};
  std::atomic<int> activeCapture{0}, maxActiveCapture{0};
  std::atomic<bool> failDistil{false};
  std::atomic<bool> naming{true};
  std::atomic<int> namedAgain{0};
  // Blocks capture work until released, to show skipped beats.
  std::mutex gateLock;
  std::condition_variable gateCv;
  bool gateOpen = true;
  // Holds the pooled lanes' work (reel, sweep, transcripts, chores) while set.
  std::mutex laneLock;
  std::condition_variable laneCv;
  bool lanesHeld = false;
  std::atomic<int> heldLanes{0};
  // Holds the chores batch alone while set: the other pooled lanes' ticks come when the
  // machine lets them, and a test that holds them all could not tell whose is held.
  bool choresHeld = false;
  std::atomic<int> heldChores{0}, choresDone{0};
  std::optional<ThumbnailDrain> drain;

  void slowLane() {
    std::unique_lock lock(laneLock);
    if (!lanesHeld) return;
    ++heldLanes;
    laneCv.wait(lock, [&] { return !lanesHeld; });
    --heldLanes;
  }
  void slowChore() {
    std::unique_lock lock(laneLock);
    if (!choresHeld) return;
    ++heldChores;
    laneCv.wait(lock, [&] { return !choresHeld; });
    --heldChores;
  }
  void releaseLanes() {
    {
      std::lock_guard lock(laneLock);
      lanesHeld = false;
      choresHeld = false;
    }
    laneCv.notify_all();
  }
  void openGate() {
    {
      std::lock_guard lock(gateLock);
      gateOpen = true;
    }
    gateCv.notify_all();
  }

  void sessionStart() override { ++sessionStarts; }
  void sessionStop() override { ++sessionStops; }
  bool buildNamingPass() override { return naming; }
  void startTranscriptionLane() override {}
  void stopTranscriptionLane() override {}
  std::optional<ThumbnailDrain> drainThumbnails(double) override { return drain; }
  std::atomic<bool> tellInTick{false};  // the next tick is told a change while it runs
  std::function<void()> captureTick(double) override {
    ++ticks;
    if (tellInTick.exchange(false)) screenChanged();
    return [this] {
      int a = ++activeCapture;
      int m = maxActiveCapture;
      while (a > m && !maxActiveCapture.compare_exchange_weak(m, a)) {
      }
      std::unique_lock lock(gateLock);
      gateCv.wait(lock, [&] { return gateOpen; });
      ++captureWorks;
      --activeCapture;
    };
  }
  void stampLiveDwell() override {}
  void distilPass(double) override {
    ++distils;
    if (failDistil) throw std::runtime_error("disk I/O error");
  }
  // A distil backlog worked off one unit a step, the next a millisecond on.
  std::atomic<int> distilBacklogLeft{0}, backlogSteps{0};
  std::atomic<bool> failBacklog{false};
  void distilBacklog(double) override {
    ++backlogSteps;
    if (failBacklog) throw std::runtime_error("disk I/O error");
    if (distilBacklogLeft > 0) --distilBacklogLeft;
  }
  std::optional<double> distilOwes() override {
    if (distilBacklogLeft <= 0) return std::nullopt;
    return 0.001;
  }
  std::optional<std::string> owedStall() override { return std::nullopt; }
  void bootReaper(double) override { ++reapers; }
  std::vector<LiveChore> chores() override {
    return {{"clean", [this] {
               distilsSeenByChores = distils.load();
               ++chorePasses;
               slowLane();
               slowChore();
               ++choresDone;
             }},
            {"title", nullptr},
            {"slicecut", [] {}, true}};
  }
  void namingBootJobs() override { ++namings; }
  void nameAgain(const std::string&) override { ++namedAgain; }
  std::atomic<bool> filming{true};
  bool reelWanted() override { return filming; }
  // The beat may rest while set; `tell` is what the runner bound to hear the display's changes.
  std::atomic<bool> resting{false};
  std::atomic<int> restAsked{0};
  bool beatMayRest() override {
    ++restAsked;  // counted before the read: an ask counted after a switch reads it
    return resting;
  }
  std::mutex tellLock;
  std::function<void()> tell;
  void tellScreenChanges(std::function<void()> changed) override {
    std::lock_guard lock(tellLock);
    tell = std::move(changed);
  }
  bool screenChanged() {
    std::function<void()> t;
    {
      std::lock_guard lock(tellLock);
      t = tell;
    }
    if (t) t();
    return t != nullptr;
  }
  void reelTick(double) override {
    ++reels;
    slowLane();
  }
  void sweepTick(double) override { slowLane(); }
  void sweepStaleSnapshots() override { ++stale; }
  void renamePasses() override { ++renames; }
  void transcriptTick() override {
    ++listings;
    slowLane();
  }
  void sqliteTranscriptTick() override {}
  void cpuCheckpoint(double) override { ++checkpoints; }
  // A backlog worked off one unit a catch-up run, `catchUpPause` seconds apart.
  std::atomic<int> backlog{0}, catchUpRuns{0};
  std::atomic<double> catchUpPause{0.001};
  std::optional<double> catchUp(bool run) override {
    if (run) {
      ++catchUpRuns;
      if (backlog > 0) --backlog;
    }
    if (backlog <= 0) return std::nullopt;
    return catchUpPause.load();
  }
};

// Lets the held lanes and capture work go when a test ends, early too: a failed ASSERT
// returns before the test's own release, and the runner's stop, which joins its
// workers, could then wait for ever on the work it holds. Declared after the runner,
// so that it runs before the runner's destructor.
struct ReleaseAtEnd {
  FakeParts& parts;
  ~ReleaseAtEnd() {
    parts.releaseLanes();
    parts.openGate();
  }
};

// A distil pass that leaves a backlog owed starts backlog steps, each arming the next
// at the pause it is given, until nothing is owed: the backlog goes at the steps' pace,
// not the backstop's (an hour here), and no pass more than the one runs. A pass or a
// step that fails arms none, so a failing write is not retried back to back.
TEST(LiveRunner, ADistilBacklogIsWorkedOffStepByStepUntilNothingIsOwed) {
  struct Case {
    const char* what;
    int backlog;
    bool passFails, stepFails;
    int steps;
  };
  const Case cases[] = {
      {"a backlog of 5, a step each", 5, false, false, 5},
      {"nothing owed", 0, false, false, 0},
      {"the pass fails", 5, true, false, 0},
      {"the step fails", 5, false, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto parts = std::make_shared<FakeParts>();
    parts->distilBacklogLeft = c.backlog;
    parts->failDistil = c.passFails;
    parts->failBacklog = c.stepFails;
    {
      LiveRunner runner(parts, [] { return 1000.0; });
      runner.startHousekeeping(3600);
      ASSERT_TRUE(eventually([&] { return parts->distils >= 1 && parts->backlogSteps >= c.steps; }))
          << parts->backlogSteps;
      std::this_thread::sleep_for(5ms);
      runner.stop();
    }
    EXPECT_EQ(parts->distils, 1);
    EXPECT_EQ(parts->backlogSteps, c.steps);
    EXPECT_EQ(parts->distilBacklogLeft, c.steps == c.backlog ? 0 : c.backlog);
    EXPECT_EQ(parts.use_count(), 1);
  }
}

// A chores batch that leaves a backlog owed starts catch-up runs, each arming the next,
// until nothing is owed: the backlog goes at the runs' pace, not the distil cadence's
// (one pass here, an hour from the next). Nothing owed, none run; stopped, none follow.
TEST(LiveRunner, ABacklogIsWorkedOffByCatchUpRunsUntilNothingIsOwed) {
  struct Case {
    const char* what;
    int backlog;
    double pause;
    int runs;
  };
  const Case cases[] = {
      {"a backlog of 20, runs a millisecond apart", 20, 0.001, 20},
      {"nothing owed", 0, 0.001, 0},
      {"the next run an hour away when the runner stops", 5, 3600, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto parts = std::make_shared<FakeParts>();
    parts->backlog = c.backlog;
    parts->catchUpPause = c.pause;
    {
      LiveRunner runner(parts, [] { return 1000.0; });
      runner.startHousekeeping(3600);
      ASSERT_TRUE(eventually([&] { return parts->chorePasses >= 1; }));
      if (c.runs > 0) {
        ASSERT_TRUE(eventually([&] { return parts->catchUpRuns >= c.runs; }));
      }
      std::this_thread::sleep_for(5ms);
      runner.stop();
    }
    EXPECT_EQ(parts->catchUpRuns, c.runs);
    EXPECT_EQ(parts->distils, 1);
    EXPECT_EQ(parts.use_count(), 1);
  }
}

TEST(LiveRunner, StartsBeatsAndStopsCleanlyManyTimesInARow) {
  for (int round = 0; round < 50; ++round) {
    auto parts = std::make_shared<FakeParts>();
    {
      LiveRunner runner(parts, [] { return 1000.0; });
      runner.start(0.001, 0.002, 0.001);
      ASSERT_TRUE(eventually([&] { return parts->captureWorks >= 2 && parts->distils >= 2 && parts->reels >= 1; }));
      runner.frameWritten(1234.5);
      runner.stop();
      // Stopped: nothing ticks any more and the accessors still answer (inline).
      int ticks = parts->ticks;
      std::this_thread::sleep_for(2ms);
      EXPECT_EQ(parts->ticks, ticks);
      EXPECT_EQ(runner.lastWriteAt(), 1234.5);
      EXPECT_EQ(runner.frameCount(), 1);
      runner.stop();  // idempotent
    }
    EXPECT_EQ(parts->sessionStarts, 1);
    EXPECT_EQ(parts->sessionStops, 1);
    EXPECT_EQ(parts->reapers, 1);
    EXPECT_EQ(parts->renames, 1);
    EXPECT_EQ(parts->stale, 1);
    EXPECT_EQ(parts->namings, 1);
    EXPECT_EQ(parts->checkpoints, 1);  // the last checkpoint at stop; the timer's is 300 s away
    EXPECT_EQ(parts->maxActiveCapture, 1);
    EXPECT_EQ(parts.use_count(), 1);  // nothing of the runner holds its parts any more
  }
}

// The reel ticks only while it has something to film, as each beat finds: with nothing
// in its box, beat after beat passes without a reel tick; with a meeting in it, the reel
// ticks at its own period from that beat on; with the meeting gone, it stops again.
TEST(LiveRunner, TheReelTicksOnlyWhileTheBeatFindsSomethingToFilm) {
  auto parts = std::make_shared<FakeParts>();
  parts->filming = false;
  LiveRunner runner(parts, [] { return 1000.0; });
  runner.start(0.001, 3600, 0.001);
  struct Step {
    const char* what;
    bool filming;
    bool ticks;
  };
  const Step steps[] = {
      {"nothing to film", false, false},
      {"a meeting in the box", true, true},
      {"the meeting gone", false, false},
      {"another meeting", true, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    parts->filming = step.filming;
    // Two beats after the switch, the reel has been armed or stopped (a tick already
    // queued when it stopped may still run).
    int beat = parts->ticks;
    ASSERT_TRUE(eventually([&] { return parts->ticks >= beat + 2; }));
    const int reels = parts->reels;
    beat = parts->ticks;
    ASSERT_TRUE(eventually([&] { return parts->ticks >= beat + 20; }));
    if (step.ticks) {
      EXPECT_TRUE(eventually([&] { return parts->reels >= reels + 5; })) << parts->reels - reels;
    } else {
      EXPECT_LE(parts->reels, reels + 1) << "reel ticks with nothing to film";
    }
  }
  runner.stop();
  const int reels = parts->reels;
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(parts->reels, reels);
}

// A resting beat waits on the display: with a rest longer than the test, no beat comes
// until a change is told, and then one; a beat that may not rest keeps its pace, and a
// change told then adds no beat. After stop nothing is bound.
TEST(LiveRunner, ARestingBeatWaitsForAChangeTheDisplayTells) {
  auto parts = std::make_shared<FakeParts>();
  parts->filming = false;
  LiveRunner runner(parts, [] { return 1000.0; });
  LiveRunner::Periods periods;
  periods.restBeat = 3600;
  runner.setPeriods(periods);
  runner.start(0.001, 3600, 0.001);
  ASSERT_TRUE(eventually([&] { return parts->ticks >= 5; }));
  struct Step {
    const char* what;
    bool resting;
    bool told;
    int atLeast, atMost;  // beats over the step's window
    bool toldInBeat = false;  // another change told while the beat it woke runs
  };
  const Step steps[] = {
      {"at the beat's pace", false, false, 10, 1 << 30},
      {"resting, nothing told", true, false, 0, 0},
      {"resting, a change told", true, true, 1, 1},
      {"resting, a change told and another while its beat runs", true, true, 2, 2, true},
      {"resting again, nothing told", true, false, 0, 0},
      {"at the pace again once told", false, true, 10, 1 << 30},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (parts->resting != step.resting && step.resting) {
      // The beat that reads the switch arms the rest; one that read it before may still come.
      parts->resting = true;
      const int asked = parts->restAsked;
      ASSERT_TRUE(eventually([&] { return parts->restAsked > asked; }));
    }
    parts->resting = step.resting;
    const int before = parts->ticks;
    parts->tellInTick = step.toldInBeat;
    if (step.told) {
      ASSERT_TRUE(parts->screenChanged());
    }
    if (step.atLeast > 0) {
      ASSERT_TRUE(eventually([&] { return parts->ticks >= before + step.atLeast; }));
    }
    std::this_thread::sleep_for(20ms);  // twenty beats' time at the beat's pace
    if (step.atMost < (1 << 30)) {
      EXPECT_LE(parts->ticks, before + step.atMost);
    }
  }
  runner.stop();
  EXPECT_FALSE(parts->screenChanged()) << "the runner unbinds at its stop";
}

TEST(LiveRunner, ABusyCaptureSkipsWholeBeatsWithoutTicking) {
  auto parts = std::make_shared<FakeParts>();
  {
    std::lock_guard lock(parts->gateLock);
    parts->gateOpen = false;
  }
  LiveRunner runner(parts);
  ReleaseAtEnd release{*parts};
  runner.start(0.001, 60, 60);
  ASSERT_TRUE(eventually([&] { return parts->activeCapture == 1; }));
  std::this_thread::sleep_for(10ms);  // many beats pass while the work is held
  EXPECT_EQ(parts->ticks, 1);
  {
    std::lock_guard lock(parts->gateLock);
    parts->gateOpen = true;
  }
  parts->gateCv.notify_all();
  ASSERT_TRUE(eventually([&] { return parts->ticks >= 3; }));
  runner.stop();
  EXPECT_EQ(parts->maxActiveCapture, 1);
}

// Four pooled lanes blocked at once (reel, sweep, transcripts, chores fill the pool of
// four) must not stop the beat: it and its capture work have threads of their own.
TEST(LiveRunner, TheBeatKeepsTimeWhileEveryPooledLaneIsBlocked) {
  auto parts = std::make_shared<FakeParts>();
  parts->lanesHeld = true;
  LiveRunner runner(parts, {}, {}, 4);
  ReleaseAtEnd release{*parts};
  runner.setPeriods({0.001, 0.001, 300});
  runner.start(0.002, 0.002, 0.001);
  ASSERT_TRUE(eventually([&] { return parts->heldLanes == 4; }));
  const int before = parts->captureWorks;
  EXPECT_TRUE(eventually([&] { return parts->captureWorks >= before + 20; }))
      << "beats run while the lanes are held: " << parts->captureWorks - before;
  EXPECT_GE(runner.frameCount(), 0);  // the capture lane answers its readers too
  parts->releaseLanes();
  runner.stop();
  EXPECT_EQ(parts->maxActiveCapture, 1);
}

TEST(LiveRunner, AWriteInAWatchedFolderListsTranscriptsThenDistilsThenRunsTheChores) {
  quorvan::testing::TempDir dir;
  const auto agents = dir.path() / "projects";
  std::filesystem::create_directories(agents);
  auto parts = std::make_shared<FakeParts>();
  LiveRunner runner(parts, {}, {}, 4);
  runner.setPeriods({3600, 3600, 3600});  // no periodic listing during the test
  runner.watchFolders({{agents.string(), true}});
  runner.setPrompt({0.01, 0.01});
  runner.start(3600, 3600, 3600);
  // The distil timer's first trigger runs at start: one pass, then one chores batch.
  ASSERT_TRUE(eventually([&] { return parts->chorePasses == 1; }));
  EXPECT_EQ(parts->distilsSeenByChores, 1);
  EXPECT_EQ(parts->listings, 0);

  std::filesystem::create_directories(agents / "-w");  // a new project folder and its file
  quorvan::testing::writeFile(agents / "-w" / "a.jsonl", "{}\n");
  ASSERT_TRUE(eventually([&] { return parts->listings >= 1 && parts->chorePasses >= 2; }));
  // The batch's chores ran after the batch's own distil pass, not the start-up one.
  EXPECT_GE(parts->distilsSeenByChores, 2);
  const int before = parts->listings;
  std::ofstream(agents / "-w" / "a.jsonl", std::ios::app) << "{}\n";
  EXPECT_TRUE(eventually([&] { return parts->listings > before; }));
  runner.stop();
}

// A moment the capture side leaves for distillation gets its pass and chores without
// waiting for the cadence; a chores batch asked for while one runs is not dropped but
// runs when that one ends, after the pass that asked for it.
TEST(LiveRunner, ASettledMomentIsDistilledPromptlyAndChoresAskedMeanwhileRunNext) {
  auto parts = std::make_shared<FakeParts>();
  LiveRunner runner(parts, {}, {}, 4);
  ReleaseAtEnd release{*parts};
  runner.setPeriods({3600, 3600, 3600});
  runner.setPrompt({0.01, 0.01});
  const auto settled = runner.settledSeam();
  settled();  // before start: the start-up pass serves it, nothing else is armed
  runner.start(3600, 3600, 3600);
  // The start-up batch wholly done, so that the hold below catches the next one.
  ASSERT_TRUE(eventually([&] { return parts->choresDone == 1; }));
  EXPECT_EQ(parts->chorePasses, 1);
  EXPECT_EQ(parts->distils, 1);

  {
    std::lock_guard lock(parts->laneLock);
    parts->choresHeld = true;
  }
  settled();
  ASSERT_TRUE(eventually([&] { return parts->distils == 2 && parts->heldChores == 1; }));
  EXPECT_EQ(parts->chorePasses, 2);
  settled();  // its pass runs while the chores batch is held
  ASSERT_TRUE(eventually([&] { return parts->distils == 3; }));
  parts->releaseLanes();
  ASSERT_TRUE(eventually([&] { return parts->chorePasses == 3; }));
  EXPECT_EQ(parts->distilsSeenByChores, 3);
  runner.stop();
  settled();  // after stop: nothing
  EXPECT_EQ(parts->distils, 3);
}

// A daemon whose capture waits for a grant still works through what its store owes: the
// distil pass and the chores run at once and on their cadence with no beat. When the
// beat starts later, that one cadence goes on; no second one is armed beside it.
TEST(LiveRunner, HousekeepingRunsTheDistilCadenceWithoutABeatAndTheBeatKeepsIt) {
  {
    auto parts = std::make_shared<FakeParts>();
    LiveRunner runner(parts);
    runner.startHousekeeping(0.002);
    ASSERT_TRUE(eventually([&] { return parts->chorePasses >= 3; }));
    runner.stop();
    EXPECT_EQ(parts->ticks, 0);
    EXPECT_EQ(parts->sessionStarts, 0);
    EXPECT_EQ(parts->reapers, 0);
    EXPECT_EQ(parts->listings, 0);
    EXPECT_EQ(parts->reels, 0);
  }
  auto parts = std::make_shared<FakeParts>();
  LiveRunner runner(parts);
  runner.startHousekeeping(3600);
  ASSERT_TRUE(eventually([&] { return parts->chorePasses == 1; }));
  EXPECT_EQ(parts->distilsSeenByChores, 1);
  runner.start(0.001, 3600, 3600);
  // Capture work and distil passes share the capture queue in order: had the beat armed
  // a cadence of its own, its first pass would have run before these beats' work.
  ASSERT_TRUE(eventually([&] { return parts->captureWorks >= 3; }));
  EXPECT_EQ(parts->distils, 1);
  EXPECT_EQ(parts->sessionStarts, 1);
  runner.stop();
  runner.startHousekeeping(0.001);  // nothing after stop
  EXPECT_EQ(parts->distils, 1);
}

TEST(LiveRunner, FailingDistilPassesPublishTheStallAndRecover) {
  auto parts = std::make_shared<FakeParts>();
  parts->failDistil = true;
  std::mutex linesLock;
  std::vector<std::string> lines;
  LiveRunner runner(
      parts, [] { return 0.0; },
      [&](const std::string& channel, const std::string& line) {
        std::lock_guard lock(linesLock);
        if (channel == "distil") lines.push_back(line);
      });
  runner.start(60, 0.001, 60);
  ASSERT_TRUE(eventually([&] { return runner.distilStall().has_value(); }));
  // Passes keep running while the test looks, so the count may already be past 10.
  auto stall = runner.distilStall().value_or("");
  const std::string lead = "distil has failed ";
  ASSERT_EQ(stall.rfind(lead, 0), 0u) << stall;
  EXPECT_GE(std::stoi(stall.substr(lead.size())), 10) << stall;
  EXPECT_NE(stall.find(" — nothing is being distilled"), std::string::npos) << stall;
  parts->failDistil = false;
  ASSERT_TRUE(eventually([&] { return !runner.distilStall().has_value(); }));
  runner.stop();
  std::lock_guard lock(linesLock);
  ASSERT_GE(lines.size(), 11u);
  EXPECT_EQ(lines[0], "pass FAILED (1 in a row): disk I/O error");
  EXPECT_EQ(lines[9].rfind("DISTIL STUCK — 10 consecutive passes have failed over ", 0), 0u);
  bool recovered = false;
  for (const auto& l : lines) recovered |= l.rfind("pass RECOVERED after ", 0) == 0;
  EXPECT_TRUE(recovered);
}

TEST(LiveRunner, NamingSeamAndThumbnailLinesAtStop) {
  for (bool naming : {false, true}) {
    auto parts = std::make_shared<FakeParts>();
    parts->naming = naming;
    parts->drain = ThumbnailDrain{3, 2};
    std::vector<std::string> lines;
    LiveRunner runner(parts, {}, [&](const std::string& ch, const std::string& l) {
      if (ch == "capture") lines.push_back(l);
    });
    runner.start(60, 60, 60);
    auto seam = runner.nameAgainSeam();
    EXPECT_EQ(seam.has_value(), naming);
    if (seam) (*seam)("m-1");
    runner.stop();
    EXPECT_EQ(parts->namedAgain, naming ? 1 : 0);
    EXPECT_EQ(parts->namings, naming ? 1 : 0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "thumbnail lane: quit with 3 frame(s) undrained — those moments have no thumbnail (the backfill repairs it)");
    EXPECT_EQ(lines[1], "thumbnail lane: 2 frame(s) dropped to backlog overflow this session");
  }
}

TEST(LiveRunner, StopWithoutStartStillCheckpoints) {
  auto parts = std::make_shared<FakeParts>();
  LiveRunner runner(parts);
  runner.stop();
  EXPECT_EQ(parts->checkpoints, 1);
  EXPECT_EQ(parts->ticks, 0);
}

TEST(DistilWatchdog, LinesAndDurations) {
  struct Case {
    std::int64_t n;
    double every;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{{4, 30, "90s"}, {10, 30, "~4m"}, {1, 30, "0s"}, {0, 30, "0s"},
                                         {120, 1, "119s"}, {121, 1, "~2m"}}) {
    EXPECT_EQ(DistilWatchdog::duration(c.n, c.every), c.text) << c.n << " x " << c.every;
  }
  DistilWatchdog w;
  EXPECT_EQ(w.succeeded(), std::nullopt);
  for (int i = 0; i < 3; ++i) w.failed("e", 30);
  EXPECT_EQ(w.stallReason(30), std::nullopt);
  EXPECT_EQ(w.succeeded(), "pass RECOVERED after 3 consecutive failures");
  EXPECT_EQ(w.consecutive, 0);
  std::string last;
  for (int i = 0; i < 10; ++i) last = w.failed("boom", 30);
  EXPECT_EQ(last, "DISTIL STUCK — 10 consecutive passes have failed over ~4m; NOTHING has been distilled since, "
                  "and this will not clear on its own: boom");
  EXPECT_EQ(w.stallReason(30), "distil has failed 10 consecutive passes over ~4m — nothing is being distilled");
}

TEST(LiveQueue, SerialAndSyncFromOwnLaneRunsInline) {
  LiveExecutor ex(4);
  auto q = ex.queue("test");
  std::atomic<int> active{0}, maxActive{0}, n{0};
  for (int i = 0; i < 200; ++i) {
    q.async([&] {
      int a = ++active;
      if (a > maxActive) maxActive = a;
      ++n;
      --active;
    });
  }
  bool inner = false;
  q.sync([&] { q.sync([&] { inner = true; }); });
  EXPECT_TRUE(inner);
  ex.shutdown();
  EXPECT_EQ(n, 200);  // drained before the threads were joined
  EXPECT_EQ(maxActive, 1);
  q.async([&] { ++n; });  // after shutdown: inline
  EXPECT_EQ(n, 201);
}

TEST(LiveQueue, AReservedQueueRunsWhileThePoolIsBlockedAndShutdownRunsWhatTheLanesHandOn) {
  LiveExecutor ex(1);
  auto pooled = ex.queue("pooled");
  auto reserved = ex.reservedQueue("reserved");
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::atomic<bool> blocked{false};
  pooled.async([&] {
    std::unique_lock lock(m);
    blocked = true;
    cv.wait(lock, [&] { return open; });
  });
  ASSERT_TRUE(eventually([&] { return blocked.load(); }));
  std::atomic<int> ran{0};
  reserved.sync([&] { ++ran; });  // would wait forever on the blocked pool thread
  EXPECT_EQ(ran, 1);
  // Work the pool hands to the reserved lane (and back) late in shutdown still runs.
  pooled.async([&] { reserved.async([&] { pooled.async([&] { ++ran; }); ++ran; }); });
  {
    std::lock_guard lock(m);
    open = true;
  }
  cv.notify_all();
  ex.shutdown();
  EXPECT_EQ(ran, 3);
  reserved.async([&] { ++ran; });  // after shutdown: inline
  EXPECT_EQ(ran, 4);
}

TEST(LiveTimer, CancelStopsItForGood) {
  LiveExecutor ex(2);
  auto q = ex.queue("t");
  std::atomic<int> fires{0};
  LiveTimer t(q, 0, 0.001, [&] { ++fires; });
  ASSERT_TRUE(eventually([&] { return fires >= 3; }));
  t.cancel();
  q.sync([] {});  // the cancellation ran on the lane
  int after = fires;
  std::this_thread::sleep_for(3ms);
  EXPECT_EQ(fires, after);
}

}  // namespace
}  // namespace quorvan::live

#include "QuorvanEngineLive/LiveSettleScheduler.h"

namespace quorvan::live {
namespace {

TEST(LiveSettleScheduler, RunsOnceOnTheQueueUnlessCancelled) {
  LiveExecutor ex(2);
  auto q = ex.queue("quorvan.live.beat");
  LiveSettleScheduler settle(q);
  std::atomic<int> ran{0};
  std::atomic<bool> onQueue{false};
  bool inline_ = true;
  q.sync([&] {
    // Scheduled from the queue itself with no delay: never inline.
    settle.after(0, [&] {
      onQueue = q.isCurrent();
      ++ran;
    });
    inline_ = ran.load() != 0;
  });
  EXPECT_FALSE(inline_);
  ASSERT_TRUE(eventually([&] { return ran == 1; }));
  EXPECT_TRUE(onQueue);
  auto cancelled = settle.after(0.05, [&] { ran += 100; });
  cancelled->cancel();
  auto dropped = settle.after(0.001, [&] { ran += 10; });
  dropped.reset();  // dropping the token is not a cancel
  ASSERT_TRUE(eventually([&] { return ran == 11; }));
  ex.shutdown();  // waits for the cancelled one's wait to end
  EXPECT_EQ(ran, 11);
}

}  // namespace
}  // namespace quorvan::live
