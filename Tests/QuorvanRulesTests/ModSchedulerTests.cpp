// The mod scheduler on a fake clock and a fake machine sensor: arming and the one
// catch-up run, the tick, the wake gate holding and releasing fires, admission and the
// drain, and the outcome each run banks.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "QuorvanRules/Runtime/ModScheduler.h"
#include "QuorvanFoundations/LocalCalendar.h"
#include "Fixtures/TempDir.h"

namespace quorvan::rules {
namespace {

using engine::Instant;

Instant utc(int y, int mo, int d, int h, int mi) {
  return Instant(static_cast<double>(*engine::LocalCalendar::instant(y, mo, d, h, mi, 0, "UTC")));
}

ModBehavior behavior(const std::string& name, const std::string& trigger, std::vector<std::string> tools = {"search"},
                     std::int64_t maxMutations = 50) {
  ModBehavior b;
  b.name = name;
  b.trigger = std::get<ModTrigger>(ModTrigger::parse(trigger));
  b.text = "do the " + name;
  b.tools = std::move(tools);
  b.maxMutations = maxMutations;
  return b;
}

ModInstallation installation(const std::string& slug, std::vector<ModBehavior> behaviors,
                             ModRouting routing = ModRouting{}) {
  return ModInstallation{InstalledMod(slug, "/", "data of " + slug, std::move(behaviors), "hint", routing, ""), 1};
}

class FakeSensor final : public engine::MachineSensor {
 public:
  std::optional<double> secondsIdle() const override {
    std::lock_guard<std::mutex> hold(lock_);
    return idle;
  }
  bool screenLockedOrAsleep() const override {
    std::lock_guard<std::mutex> hold(lock_);
    return locked;
  }
  bool onACPower() const override { return true; }
  engine::ThermalLevel thermal() const override { return engine::ThermalLevel::nominal; }
  void set(bool l, std::optional<double> i) {
    std::lock_guard<std::mutex> hold(lock_);
    locked = l;
    idle = i;
  }

 private:
  mutable std::mutex lock_;
  bool locked = false;
  std::optional<double> idle = 10;
};

// A runner whose runs wait until the test lets them go, so fires can arrive mid-run.
class GatedRunner final : public ModRunner {
 public:
  ModRunResult run(const ModSpawn& spawn, const std::function<ModRunVerdict()>&) override {
    std::unique_lock<std::mutex> hold(lock_);
    ++started_;
    packets_.push_back(spawn.packet);
    wake_.notify_all();
    wake_.wait(hold, [&] { return released_ >= started_; });
    return ModRunResult{0, R"({"result":"done","num_turns":2})", "", std::nullopt, false};
  }
  void releaseOne() {
    std::lock_guard<std::mutex> hold(lock_);
    ++released_;
    wake_.notify_all();
  }
  void releaseAll() {
    std::lock_guard<std::mutex> hold(lock_);
    released_ = 1 << 20;
    wake_.notify_all();
  }
  bool waitStarted(int n) {
    std::unique_lock<std::mutex> hold(lock_);
    return wake_.wait_for(hold, std::chrono::seconds(10), [&] { return started_ >= n; });
  }
  int started() {
    std::lock_guard<std::mutex> hold(lock_);
    return started_;
  }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  int started_ = 0, released_ = 0;
  std::vector<std::string> packets_;
};

// Each reading of a run's count sees it moved by `step` more, and each reading of the
// changes of no run (the user's, a program outside every run) sees those moved by
// `others` more.
struct SteppingMeter final : ModMutationMeter {
  std::int64_t step, others;
  mutable std::atomic<std::int64_t> own{0}, nobody{0};
  SteppingMeter(std::int64_t s, std::int64_t o) : step(s), others(o) {}
  std::int64_t mutations() const override { return own + nobody; }
  std::int64_t mutationsBy(const std::string& run) const override {
    return run.empty() ? nobody.fetch_add(others) : own.fetch_add(step);
  }
};

class CountingMeter final : public ModMutationMeter {
 public:
  std::int64_t mutations() const override { return n.load(); }
  std::int64_t mutationsBy(const std::string& run) const override { return run.empty() ? n.load() : 0; }
  std::atomic<std::int64_t> n{0};
};

struct Rig {
  std::shared_ptr<ModRegistry> registry = std::make_shared<ModRegistry>();
  std::shared_ptr<InMemoryModRunLog> log = std::make_shared<InMemoryModRunLog>();
  std::shared_ptr<MemoryCompiledFileStore> files = std::make_shared<MemoryCompiledFileStore>();
  std::shared_ptr<FakeSensor> sensor = std::make_shared<FakeSensor>();
  std::shared_ptr<CountingMeter> meter = std::make_shared<CountingMeter>();
  std::shared_ptr<std::atomic<double>> clock = std::make_shared<std::atomic<double>>(0);
  std::shared_ptr<ModRunner> runner;
  std::shared_ptr<HarnessRouting> routing =
      std::make_shared<FixedHarnessRouting>(std::make_unique<ClaudeHarnessPlan>());
  std::unique_ptr<ModScheduler> scheduler;
  std::shared_ptr<const ModMutationMeter> meterOverride;
  std::shared_ptr<ModLaneMemory> memory;
  bool resolves = true;
  std::string runsBlocked;
  std::shared_ptr<const ModSandbox> sandbox;

  explicit Rig(std::shared_ptr<ModRunner> r = std::make_shared<FixtureModRunner>(std::vector<ModRunResult>{
                   ModRunResult{0, R"({"result":"all done","num_turns":7,"is_error":false})", "", std::nullopt,
                                false}}))
      : runner(std::move(r)) {}

  void build(bool withSensor = true) {
    ModScheduler::Options o;
    o.registry = registry;
    o.runner = runner;
    o.meter = meterOverride ? meterOverride : meter;
    o.runLog = log;
    o.modFiles = files;
    o.modsRootPath = "/home/u/.quorvan/mods";
    o.mcpServerBinary = "/opt/quorvan/bin/quorvan-mcp";
    o.runsBlocked = runsBlocked;
    o.sandbox = sandbox;
    o.zoneId = "UTC";
    auto c = clock;
    o.clock = [c] { return Instant(c->load()); };
    o.harnessRouting = routing;
    const bool r = resolves;
    o.resolveCommand = [r](const HarnessPlan& p) {
      return r ? std::optional<std::string>("/usr/bin/" + p.command()) : std::nullopt;
    };
    if (withSensor) o.wakeSensor = sensor;
    o.laneMemory = memory;
    o.environment = [] { return ModSpawn::Env{{"PATH", "/usr/bin"}, {"HOME", "/home/u"}, {"ANTHROPIC_API_KEY", "k"}}; };
    scheduler = std::make_unique<ModScheduler>(std::move(o));
  }
  void at(Instant t) { clock->store(t.seconds); }
  void settle() { ASSERT_TRUE(scheduler->waitIdle(10)); }
  std::vector<ModRunRow> rows() const { return log->all(); }
};

TEST(ModSchedulerArming, CatchUpFiresOnceFromTheLedger) {
  struct Case {
    const char* name;
    std::optional<Instant> lastSuccess, lastAny;
    bool catchUp;
  };
  const Case cases[] = {
      {"succeeded before the missed fire", utc(2025, 1, 13, 8, 55), utc(2025, 1, 13, 8, 55), true},
      {"only a failed run before it", std::nullopt, utc(2025, 1, 14, 8, 0), true},
      {"success old, failure later: measured from the success", utc(2025, 1, 12, 9, 1), utc(2025, 1, 14, 9, 30), true},
      {"already ran at today's fire", utc(2025, 1, 14, 9, 0), utc(2025, 1, 14, 9, 0), false},
      {"never ran", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    const ModLaneID lane{"standup", "digest"};
    rig.registry->compiled({installation("standup", {behavior("digest", "cron 0 9 * * *")})}, {});
    if (c.lastSuccess) rig.registry->seedLastSuccess({{lane, *c.lastSuccess}});
    if (c.lastAny) rig.registry->seedLastRun({{lane, *c.lastAny}});
    rig.build();
    rig.at(utc(2025, 1, 14, 10, 0));
    const auto fired = rig.scheduler->arm();
    rig.settle();
    EXPECT_EQ(fired.size(), c.catchUp ? 1u : 0u);
    EXPECT_EQ(rig.scheduler->nextCron(lane), utc(2025, 1, 15, 9, 0));
    ASSERT_EQ(rig.rows().size(), c.catchUp ? 1u : 0u);
    if (c.catchUp) {
      EXPECT_EQ(rig.rows()[0].firedBy, "catch-up");
    }
    // A second arming in the same process never catches up again.
    rig.at(utc(2025, 1, 14, 10, 5));
    EXPECT_TRUE(rig.scheduler->arm().empty());
    rig.settle();
    EXPECT_EQ(rig.rows().size(), c.catchUp ? 1u : 0u);
  }
}

TEST(ModSchedulerArming, TriggerChangeClearsHeldStateAndRemovedModsDropTheirLanes) {
  Rig rig;
  const ModLaneID lane{"notes", "sweep"};
  rig.registry->compiled({installation("notes", {behavior("sweep", "cron */5 * * * *")})}, {});
  rig.build();
  rig.at(utc(2025, 3, 1, 12, 0));
  rig.scheduler->arm();
  rig.sensor->set(true, 5);
  rig.at(utc(2025, 3, 1, 12, 5));
  rig.scheduler->tick();
  EXPECT_EQ(rig.scheduler->laneState(lane), ModLaneState::holding);
  rig.registry->compiled({installation("notes", {behavior("sweep", "cron */10 * * * *")})}, {});
  rig.scheduler->arm();
  EXPECT_EQ(rig.scheduler->laneState(lane), ModLaneState::idle);
  rig.registry->compiled({}, {});
  rig.scheduler->arm();
  EXPECT_EQ(rig.scheduler->laneState(lane), ModLaneState::idle);
  EXPECT_FALSE(rig.scheduler->nextCron(lane).has_value());
}

TEST(ModSchedulerWakeGate, PresenceTable) {
  struct Case {
    bool locked;
    std::optional<double> idle;
    bool real;
  };
  const Case cases[] = {{true, 10, false}, {false, 301, false}, {false, 300, true}, {false, std::nullopt, false},
                        {false, 0, true}};
  for (const auto& c : cases) {
    auto s = std::make_shared<FakeSensor>();
    s->set(c.locked, c.idle);
    EXPECT_EQ(ModWakeGate{s}.isRealWake(), c.real) << c.locked << " " << c.idle.value_or(-1);
  }
  EXPECT_TRUE(ModWakeGate{}.isRealWake());
}

TEST(ModSchedulerTick, MissedTimesGiveOneFireAndLockedFiresReleaseAsOneRun) {
  Rig rig;
  const ModLaneID lane{"standup", "digest"};
  rig.registry->compiled({installation("standup", {behavior("digest", "cron * * * * *")})}, {});
  rig.build();
  // A tick before arming fires nothing.
  rig.at(utc(2025, 1, 14, 8, 0));
  rig.scheduler->tick();
  rig.settle();
  EXPECT_TRUE(rig.rows().empty());
  rig.scheduler->arm();
  // Asleep across an hour of scheduled minutes: the first tick after gives one run.
  rig.at(utc(2025, 1, 14, 9, 0));
  rig.scheduler->tick();
  rig.settle();
  ASSERT_EQ(rig.rows().size(), 1u);
  EXPECT_EQ(rig.rows()[0].firedBy, "trigger");
  EXPECT_EQ(rig.scheduler->nextCron(lane), utc(2025, 1, 14, 9, 1));

  // Locked: three minutes of fires are held, nothing runs.
  rig.sensor->set(true, 5);
  for (int m = 1; m <= 3; ++m) {
    rig.at(utc(2025, 1, 14, 9, m));
    rig.scheduler->tick();
  }
  rig.settle();
  EXPECT_EQ(rig.rows().size(), 1u);
  EXPECT_EQ(rig.scheduler->laneState(lane), ModLaneState::holding);
  // Unlocked between scheduled minutes: one run, released.
  rig.sensor->set(false, 3);
  rig.at(Instant(utc(2025, 1, 14, 9, 3).seconds + 30));
  rig.scheduler->tick();
  rig.settle();
  ASSERT_EQ(rig.rows().size(), 2u);
  EXPECT_EQ(rig.rows()[1].firedBy, "held-release");
  // Held and due in the same tick: one run, fired by the trigger.
  rig.sensor->set(true, 5);
  rig.at(utc(2025, 1, 14, 9, 4));
  rig.scheduler->tick();
  rig.sensor->set(false, 3);
  rig.at(utc(2025, 1, 14, 9, 5));
  rig.scheduler->tick();
  rig.settle();
  ASSERT_EQ(rig.rows().size(), 3u);
  EXPECT_EQ(rig.rows()[2].firedBy, "trigger");
  EXPECT_EQ(rig.scheduler->laneState(lane), ModLaneState::idle);
}

TEST(ModSchedulerTick, NoSensorNeverHolds) {
  Rig rig;
  rig.registry->compiled({installation("standup", {behavior("digest", "cron * * * * *")})}, {});
  rig.build(false);
  rig.at(utc(2025, 1, 14, 8, 0));
  rig.scheduler->arm();
  rig.at(utc(2025, 1, 14, 8, 1));
  rig.scheduler->tick();
  rig.settle();
  EXPECT_EQ(rig.rows().size(), 1u);
}

TEST(ModSchedulerEvents, MinGapCoalescesIntoOneLaterFire) {
  Rig rig;
  const ModLaneID lane{"meetings", "recap"};
  rig.registry->compiled({installation("meetings", {behavior("recap", "on meeting-ended, min-gap 1h"),
                                                    behavior("often", "on meeting-ended, min-gap 1s")})},
                         {});
  rig.build();
  const auto t0 = utc(2025, 2, 1, 10, 0);
  rig.at(t0);
  rig.scheduler->arm();
  rig.scheduler->event(engine::ModEvent::meetingEnded);
  rig.settle();
  rig.at(Instant(t0.seconds + 600));
  rig.scheduler->event(engine::ModEvent::meetingEnded);
  rig.settle();
  auto recap = [&] {
    int n = 0;
    for (const auto& r : rig.rows()) n += r.behavior == "recap";
    return n;
  };
  EXPECT_EQ(recap(), 1);
  EXPECT_EQ(rig.rows().size(), 3u);  // "often" fired on both events
  rig.at(Instant(t0.seconds + 3599));
  rig.scheduler->tick();
  rig.settle();
  EXPECT_EQ(recap(), 1);
  rig.at(Instant(t0.seconds + 3600));
  rig.scheduler->tick();
  rig.settle();
  EXPECT_EQ(recap(), 2);
  EXPECT_EQ(rig.scheduler->laneState(lane), ModLaneState::idle);
}

// What an event lane owes outlives the scheduler: a fire held while the screen was locked
// is released as one run after a restart, a batch coalesced inside the min-gap fires once
// the gap (counted from the fire before the restart) has passed, and nothing more after.
TEST(ModSchedulerEvents, HeldAndCoalescedFiresSurviveARestart) {
  Rig rig;
  rig.memory = std::make_shared<InMemoryModLaneMemory>();
  const ModLaneID recap{"meetings", "recap"}, note{"meetings", "note"};
  rig.registry->compiled({installation("meetings", {behavior("recap", "on meeting-ended, min-gap 1h"),
                                                    behavior("note", "on meeting-ended, min-gap 1s")})},
                         {});
  auto runsOf = [&](const std::string& b, const std::string& firedBy = "") {
    int n = 0;
    for (const auto& r : rig.rows()) n += r.behavior == b && (firedBy.empty() || r.firedBy == firedBy);
    return n;
  };
  auto restart = [&](Instant at) {
    rig.scheduler.reset();
    rig.build();
    rig.at(at);
    rig.scheduler->arm();
    rig.settle();
  };
  const auto t0 = utc(2025, 2, 1, 10, 0);
  rig.build();
  rig.at(t0);
  rig.scheduler->arm();
  rig.scheduler->event(engine::ModEvent::meetingEnded);
  rig.settle();
  ASSERT_EQ(rig.rows().size(), 2u);
  // Locked ten minutes later: "recap" is inside its gap (coalesced), "note" is held.
  rig.sensor->set(true, 5);
  rig.at(Instant(t0.seconds + 600));
  rig.scheduler->event(engine::ModEvent::meetingEnded);
  rig.settle();
  EXPECT_EQ(rig.scheduler->laneState(note), ModLaneState::holding);

  restart(Instant(t0.seconds + 700));
  EXPECT_EQ(rig.scheduler->laneState(note), ModLaneState::holding);
  rig.at(Instant(t0.seconds + 800));
  rig.scheduler->tick();
  rig.settle();
  EXPECT_EQ(rig.rows().size(), 2u);  // still locked: nothing runs
  rig.sensor->set(false, 3);
  rig.at(Instant(t0.seconds + 900));
  rig.scheduler->tick();
  rig.settle();
  EXPECT_EQ(runsOf("note", "held-release"), 1);
  EXPECT_EQ(runsOf("recap"), 1);  // the gap still counts from the fire before the restart
  rig.at(Instant(t0.seconds + 3600));
  rig.scheduler->tick();
  rig.settle();
  EXPECT_EQ(runsOf("recap", "event"), 2);
  EXPECT_EQ(rig.rows().size(), 4u);

  // Paid off: a second restart owes nothing.
  restart(Instant(t0.seconds + 7200));
  rig.at(Instant(t0.seconds + 7300));
  rig.scheduler->tick();
  rig.settle();
  EXPECT_EQ(rig.rows().size(), 4u);
  EXPECT_EQ(rig.scheduler->laneState(note), ModLaneState::idle);
}

TEST(ModSchedulerEvents, ALaneWhoseTriggerChangedWhileDownOwesNothing) {
  Rig rig;
  rig.memory = std::make_shared<InMemoryModLaneMemory>();
  const ModLaneID note{"meetings", "note"};
  rig.registry->compiled({installation("meetings", {behavior("note", "on meeting-ended, min-gap 1s")}),
                          installation("tasks", {behavior("sweep", "on meeting-ended, min-gap 1s")})},
                         {});
  rig.build();
  rig.at(utc(2025, 2, 1, 10, 0));
  rig.scheduler->arm();
  rig.sensor->set(true, 5);
  rig.scheduler->event(engine::ModEvent::meetingEnded);
  rig.settle();
  EXPECT_EQ(rig.memory->load().size(), 2u);
  rig.scheduler.reset();
  // While down: "note" gets a new trigger and the tasks mod is deleted.
  rig.registry->compiled({installation("meetings", {behavior("note", "on meeting-ended, min-gap 5m")})}, {});
  rig.build();
  rig.scheduler->arm();
  EXPECT_EQ(rig.scheduler->laneState(note), ModLaneState::idle);
  rig.sensor->set(false, 3);
  rig.at(utc(2025, 2, 1, 10, 5));
  rig.scheduler->tick();
  rig.settle();
  EXPECT_TRUE(rig.rows().empty());
  EXPECT_TRUE(rig.memory->load().empty());  // neither the changed lane nor the deleted one is kept
}

TEST(ModSchedulerAdmission, BurstWhileRunningCostsOneMoreRunAndSiblingsWait) {
  auto runner = std::make_shared<GatedRunner>();
  Rig rig(runner);
  const ModLaneID a{"tasks", "a"}, b{"tasks", "b"};
  rig.registry->compiled({installation("tasks", {behavior("a", "cron 0 9 * * *"), behavior("b", "cron 0 9 * * *")})},
                         {});
  rig.build();
  rig.at(utc(2025, 1, 14, 8, 0));
  rig.scheduler->arm();
  EXPECT_TRUE(rig.scheduler->fire(a, "test", ModFiredBy::trigger));
  ASSERT_TRUE(runner->waitStarted(1));
  EXPECT_EQ(rig.scheduler->laneState(a), ModLaneState::running);
  for (int i = 0; i < 5; ++i)
    rig.scheduler->fire(a, "burst", i == 0 ? ModFiredBy::event : ModFiredBy::trigger);
  rig.scheduler->fire(b, "sibling", ModFiredBy::trigger);
  EXPECT_EQ(rig.scheduler->laneState(a), ModLaneState::running);
  EXPECT_EQ(rig.scheduler->laneState(b), ModLaneState::parked);
  EXPECT_TRUE(rig.scheduler->isAppBusy("tasks"));
  runner->releaseAll();
  rig.settle();
  const auto rows = rig.rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].behavior, "a");
  EXPECT_EQ(rows[1].behavior, "a");
  EXPECT_EQ(rows[1].firedBy, "event");  // the first parked fire's cause
  EXPECT_EQ(rows[2].behavior, "b");
  EXPECT_FALSE(rig.scheduler->isAppBusy("tasks"));
}

TEST(ModSchedulerAdmission, LockBetweenRunsOfOneDrainHoldsTheLane) {
  auto runner = std::make_shared<GatedRunner>();
  Rig rig(runner);
  const ModLaneID a{"tasks", "a"};
  rig.registry->compiled({installation("tasks", {behavior("a", "cron 0 9 * * *")})}, {});
  rig.build();
  rig.scheduler->arm();
  rig.scheduler->fire(a, "test", ModFiredBy::trigger);
  ASSERT_TRUE(runner->waitStarted(1));
  rig.scheduler->fire(a, "again", ModFiredBy::event);  // owed: a schedule's slot would be skipped
  rig.sensor->set(true, 1);
  runner->releaseAll();
  rig.settle();
  EXPECT_EQ(rig.rows().size(), 1u);
  EXPECT_EQ(rig.scheduler->laneState(a), ModLaneState::holding);
  EXPECT_FALSE(rig.scheduler->isAppBusy("tasks"));
  EXPECT_FALSE(rig.scheduler->fire(a, "while locked", ModFiredBy::trigger));
}

// A runner whose every run fires its own lane again, as a busy event source would.
class RefiringRunner final : public ModRunner {
 public:
  std::function<void()> during;
  ModRunResult run(const ModSpawn&, const std::function<ModRunVerdict()>&) override {
    if (during) during();
    return ModRunResult{0, R"({"result":"ok"})", "", std::nullopt, false};
  }
};

TEST(ModSchedulerAdmission, ADrainYieldsAfterEightBackToBackRuns) {
  auto runner = std::make_shared<RefiringRunner>();
  Rig rig(runner);
  const ModLaneID a{"busy", "a"};
  rig.registry->compiled({installation("busy", {behavior("a", "cron 0 9 * * *")})}, {});
  rig.build();
  rig.scheduler->arm();
  runner->during = [&] { rig.scheduler->fire(a, "again", ModFiredBy::event); };
  rig.scheduler->fire(a, "first", ModFiredBy::trigger);
  rig.settle();
  EXPECT_EQ(rig.rows().size(), static_cast<std::size_t>(ModScheduler::drainCeiling));
  EXPECT_EQ(rig.scheduler->laneState(a), ModLaneState::parked);
  EXPECT_FALSE(rig.scheduler->isAppBusy("busy"));
}

// A run that outlasts its period: the schedule's slots that came while it ran are
// skipped (one run, not one per slot); an event owed while it ran is run after it all
// the same.
TEST(ModSchedulerAdmission, ARunThatOutlastsItsPeriodSkipsTheSlotsItMissed) {
  for (const bool eventToo : {false, true}) {
    SCOPED_TRACE(eventToo ? "an event came too" : "only its schedule came");
    auto runner = std::make_shared<GatedRunner>();
    Rig rig(runner);
    const ModLaneID a{"tasks", "a"};
    rig.registry->compiled({installation("tasks", {behavior("a", "cron * * * * *")})}, {});
    rig.build();
    rig.scheduler->arm();
    EXPECT_TRUE(rig.scheduler->fire(a, "first", ModFiredBy::trigger));
    ASSERT_TRUE(runner->waitStarted(1));
    for (int i = 0; i < 3; ++i) rig.scheduler->fire(a, "slot", ModFiredBy::trigger);
    if (eventToo) rig.scheduler->fire(a, "owed", ModFiredBy::event);
    runner->releaseAll();
    rig.settle();
    const auto rows = rig.rows();
    ASSERT_EQ(rows.size(), eventToo ? 2u : 1u);
    if (eventToo) {
      EXPECT_EQ(rows[1].firedBy, "event");
    }
    EXPECT_EQ(rig.scheduler->laneState(a), ModLaneState::idle);
  }
}

// A mod whose every run owes another never keeps another mod's run waiting behind it:
// the other mod runs after its first run, not after its eighth.
TEST(ModSchedulerAdmission, NoModHoldsAnotherParked) {
  auto runner = std::make_shared<RefiringRunner>();
  Rig rig(runner);
  const ModLaneID busy{"busy", "a"}, other{"other", "b"};
  rig.registry->compiled({installation("busy", {behavior("a", "cron 0 9 * * *")}),
                          installation("other", {behavior("b", "cron 0 9 * * *")})},
                         {});
  rig.build();
  rig.scheduler->arm();
  bool once = false;
  runner->during = [&] {
    rig.scheduler->fire(busy, "again", ModFiredBy::event);
    if (!once) rig.scheduler->fire(other, "its own slot", ModFiredBy::trigger);
    once = true;
  };
  rig.scheduler->fire(busy, "first", ModFiredBy::trigger);
  rig.settle();
  const auto rows = rig.rows();
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[0].mod, "busy");
  EXPECT_EQ(rows[1].mod, "other");
}

TEST(ModSchedulerExecution, OutcomesTable) {
  struct Case {
    const char* name;
    std::vector<std::string> tools;
    ModRouting routing;
    std::optional<ModRunResult> result;  // none: the fixture throws
    int heartbeatPolls;
    std::int64_t mutationsPerPoll;
    bool resolves;
    std::string outcome;
    std::string detailStart;
    bool receipt;
    // Changes no run made while this one was open, as the receipt counts them.
    std::int64_t byNoRun = 0;
  };
  const ModRunResult ok{0, R"({"result":"all done","num_turns":7})", "", std::nullopt, false};
  const Case cases[] = {
      {"ok", {"search"}, ModRouting{}, ok, 0, 0, true, "ok", "7 turns", true},
      {"unknown tool", {"grab", "Bash"}, ModRouting{}, ok, 0, 0, true, "refusedTools",
       "the mod asks for 1 tool(s) the daemon does not grant: Bash", false},
      {"pinned tool not connected", {"search"}, ModRouting{std::string("codex")}, ok, 0, 0, true, "skippedNoHarness",
       "codex was connected when this mod was saved", false},
      {"no binary", {"search"}, ModRouting{}, ok, 0, 0, false, "binaryNotFound", "could not find the `claude` binary",
       false},
      {"exit non-zero", {"search"}, ModRouting{}, ModRunResult{3, "boom", "", std::nullopt, false}, 0, 0, true,
       "failed", "exit 3 \xE2\x80\x94 banked, NOT retried: boom", true},
      {"error verdict on exit 0", {"search"}, ModRouting{},
       ModRunResult{0, R"({"is_error":true,"result":"quota"})", "", std::nullopt, false}, 0, 0, true, "failed",
       "exit 0 \xE2\x80\x94 banked, NOT retried: ", true},
      {"auth", {"search"}, ModRouting{},
       ModRunResult{1, R"({"is_error":true,"result":"Invalid API key \u00b7 Please run /login"})", "", std::nullopt,
                    false},
       0, 0, true, "authFailure", "the harness could not authenticate", true},
      {"turn cap", {"search"}, ModRouting{},
       ModRunResult{0, R"({"is_error":true,"subtype":"error_max_turns","num_turns":40})", "", std::nullopt, false}, 0,
       0, true, "maxTurns", "hit the 40-turn cap", true},
      {"ceiling", {"search"}, ModRouting{}, ModRunResult{15, "", "", std::nullopt, true}, 0, 0, true, "timedOut",
       "the run outran its wall-clock ceiling", true},
      {"circuit breaker", {"search"}, ModRouting{}, ok, 5, 20, true, "circuitBroken",
       "the circuit breaker tripped \xE2\x80\x94 60 store mutations in one run, ceiling 50", true},
      {"exactly at the ceiling", {"search"}, ModRouting{}, ok, 5, 10, true, "ok", "7 turns", true},
      // The breaker counts the run's own changes, never what no run made beside it: 500
      // changes of the user's (or of a program outside every run) kill nothing, and a
      // run past its ceiling is killed for its own 60, not for 560.
      {"others' changes beside a quiet run", {"search"}, ModRouting{}, ok, 5, 2, true, "ok", "7 turns", true, 500},
      {"others' changes beside a run past its ceiling", {"search"}, ModRouting{}, ok, 5, 20, true, "circuitBroken",
       "the circuit breaker tripped \xE2\x80\x94 60 store mutations in one run, ceiling 50", true, 500},
      {"runner cannot start", {"search"}, ModRouting{}, std::nullopt, 0, 0, true, "failed",
       "the runner could not spawn: SpawnFailed", false},
      // Exit 0 with output that is not the tool's JSON: nothing says the run did its work.
      {"not JSON on exit 0", {"search"}, ModRouting{}, ModRunResult{0, "Done! I updated the notes.", "", std::nullopt,
                                                                     false},
       0, 0, true, "failed", "exit 0, but the agent's output is not the JSON its tool reports in", true},
      // Output over the runner's cap whose result line was not kept: too large, not unreadable.
      {"output too large", {"search"}, ModRouting{},
       ModRunResult{0, "{\"re\n[\xE2\x80\xA6 9 bytes of output cut here \xE2\x80\xA6]\nrrr\"}", "", std::nullopt, false,
                    std::nullopt, 9},
       0, 0, true, "failed", "exit 0, but the agent's output was too large", true},
      // A crash is told apart from a tool that chose exit status 11.
      {"killed by a signal", {"search"}, ModRouting{}, ModRunResult{11, "", "", std::nullopt, false, 11}, 0, 0, true,
       "failed", "the agent was killed by signal 11 (SIGSEGV)", true},
      {"exit 11", {"search"}, ModRouting{}, ModRunResult{11, "", "", std::nullopt, false}, 0, 0, true, "failed",
       "exit 11 \xE2\x80\x94 banked, NOT retried", true},
      // A failure's line ends in its reason: the result's text, else stderr, else that
      // the agent said nothing.
      {"exit with nothing said", {"search"}, ModRouting{}, ModRunResult{2, "", "", std::nullopt, false}, 0, 0, true,
       "failed", "exit 2 \xE2\x80\x94 banked, NOT retried: the agent gave no result and wrote nothing to stderr", true},
      {"exit with stderr", {"search"}, ModRouting{}, ModRunResult{2, "", "  no such model\n", std::nullopt, false}, 0, 0,
       true, "failed", "exit 2 \xE2\x80\x94 banked, NOT retried: its stderr begins: no such model", true},
      // Its keeper killed under it, the run is told apart from a crash of the agent.
      {"keeper lost", {"search"}, ModRouting{},
       ModRunResult{-1, "", "", std::nullopt, false, std::nullopt, 0, "", true}, 0, 0, true, "failed",
       "the run's keeper was killed before the run ended", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fixture = std::make_shared<FixtureModRunner>(
        c.result ? std::vector<ModRunResult>{*c.result} : std::vector<ModRunResult>{}, c.heartbeatPolls, !c.result);
    Rig rig(fixture);
    if (c.mutationsPerPoll || c.byNoRun)
      rig.meterOverride = std::make_shared<SteppingMeter>(c.mutationsPerPoll, c.byNoRun);
    rig.resolves = c.resolves;
    rig.build();
    const ModLaneID lane{"standup", "digest"};
    rig.registry->compiled({installation("standup", {behavior("digest", "cron 0 9 * * *", c.tools)}, c.routing)}, {});
    rig.scheduler->arm();
    rig.scheduler->fire(lane, "test", ModFiredBy::trigger);
    rig.settle();
    const auto rows = rig.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, c.outcome);
    const auto last = rig.registry->lastRun(lane);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->detail.substr(0, c.detailStart.size()), c.detailStart) << last->detail;
    // The ledger row carries the same words, for the board to show on click.
    EXPECT_EQ(rows[0].detail, std::optional(last->detail));
    EXPECT_EQ(rows[0].outputPath.has_value(), c.receipt);
    const bool spawned = c.outcome != "refusedTools" && c.outcome != "skippedNoHarness" && c.outcome != "binaryNotFound";
    EXPECT_EQ(fixture->spawns().size(), spawned ? 1u : 0u);
    if (c.receipt) {
      const auto text = rig.files->read(*rows[0].outputPath);
      ASSERT_TRUE(text.has_value());
      EXPECT_NE(rows[0].outputPath->find("standup/runs/"), std::string::npos);
      EXPECT_EQ(text->back(), '\n');
      // The receipt and the ledger charge the run its own changes alone, and name the
      // others as no run's.
      const auto receipt = nlohmann::json::parse(*text);
      EXPECT_EQ(receipt.value("mutations", std::int64_t{-1}), rows[0].mutations.value_or(-1));
      EXPECT_EQ(receipt.value("changes_by_no_run", std::int64_t{-1}), c.byNoRun);
      EXPECT_EQ(last->detail.find("came through no mod run's session") != std::string::npos, c.byNoRun > 0)
          << last->detail;
    }
    if (c.outcome == "ok") {
      EXPECT_EQ(rig.registry->lastSuccessfulRun(lane), last->at);
      // The child never sees a scrubbed credential.
      EXPECT_EQ(fixture->spawns()[0].environment.count("ANTHROPIC_API_KEY"), 0u);
      EXPECT_EQ(rows[0].report, "all done");
    } else {
      EXPECT_FALSE(rig.registry->lastSuccessfulRun(lane).has_value());
    }
  }
}

// A daemon that ends in the middle of a run (a crash, a kill, a power cut) leaves the
// run's marker behind; the next daemon's first arming banks that run as failed, saying
// why, so that no run goes unrecorded. A run that ends normally leaves no marker.
// Where a run's Quorvan server could not reach the gateway, each fire is banked failed
// with the reason and no agent is started; otherwise the run goes ahead.
TEST(ModSchedulerExecution, ARunThatCouldNotReachQuorvanIsBankedWithTheReason) {
  const std::string why = "temporary folder /tmp/quorvan-1000 belongs to another account, root (uid 0), not to you";
  for (const std::string& blocked : {why, std::string()}) {
    SCOPED_TRACE(blocked);
    auto fixture = std::make_shared<FixtureModRunner>(std::vector<ModRunResult>{
        ModRunResult{0, R"({"result":"all done","num_turns":7})", "", std::nullopt, false}});
    Rig rig(fixture);
    rig.runsBlocked = blocked;
    rig.build();
    const ModLaneID lane{"standup", "digest"};
    rig.registry->compiled({installation("standup", {behavior("digest", "cron 0 9 * * *", {"search"})})}, {});
    rig.scheduler->arm();
    rig.scheduler->fire(lane, "test", ModFiredBy::trigger);
    rig.settle();
    const auto rows = rig.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, blocked.empty() ? "ok" : "failed");
    EXPECT_EQ(fixture->spawns().size(), blocked.empty() ? 1u : 0u);
    if (!blocked.empty()) {
      EXPECT_EQ(rows[0].detail, std::optional("mods cannot run: " + why));
    }
  }
}

// Each run's agent starts in the sandbox. Where none can be made, a mod whose grant is
// narrower than every memory tool does not run (nothing is spawned, and its row says
// why and what would let it), unless its data.md allows it to run without one; a grant
// of every tool runs too. Either runs without a sandbox says so on its row.
TEST(ModSchedulerExecution, ARunStartsInItsSandboxOrSaysWhyItDidNot) {
  const std::vector<std::string> every(ModToolGrant::registry().begin(), ModToolGrant::registry().end());
  struct Case {
    const char* name;
    bool sandboxMade;
    std::vector<std::string> tools;
    bool allowedOff;
    const char* outcome;
    bool spawned;
    const char* detail;
  };
  const Case cases[] = {
      {"sandboxed", true, {"search"}, false, "ok", true, nullptr},
      {"no sandbox, search only", false, {"search"}, false, "failed", false,
       "add the line sandbox: off to its data.md"},
      {"no sandbox, allowed off", false, {"search"}, true, "ok", true,
       "ran WITHOUT a sandbox (its data.md says sandbox: off)"},
      {"no sandbox, every tool", false, every, false, "ok", true,
       "ran WITHOUT a sandbox (its tools: line grants every memory tool)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fixture = std::make_shared<FixtureModRunner>(std::vector<ModRunResult>{
        ModRunResult{0, R"({"result":"all done","num_turns":7})", "", std::nullopt, false}});
    Rig rig(fixture);
    rig.sandbox = std::make_shared<ModSandbox>(c.sandboxMade ? "/usr/bin/bwrap" : "",
                                               c.sandboxMade ? "" : "bwrap is not installed", true, ModSandboxPlaces{});
    rig.build();
    auto mod = installation("standup", {behavior("digest", "cron 0 9 * * *", c.tools)});
    mod.mod.unsandboxed = c.allowedOff;
    rig.registry->compiled({mod}, {});
    rig.scheduler->arm();
    rig.scheduler->fire({"standup", "digest"}, "test", ModFiredBy::trigger);
    rig.settle();
    const auto rows = rig.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, c.outcome) << rows[0].detail.value_or("");
    const auto spawns = fixture->spawns();
    ASSERT_EQ(spawns.size(), c.spawned ? 1u : 0u);
    if (c.spawned) {
      EXPECT_EQ(spawns[0].command, c.sandboxMade ? "/usr/bin/bwrap" : "/usr/bin/claude");
      // The kernel scopes here: even a run without a sandbox signals nothing outside
      // itself (it cannot stop the daemon).
      EXPECT_TRUE(spawns[0].scoped);
    }
    if (c.detail) {
      EXPECT_NE(rows[0].detail.value_or("").find(c.detail), std::string::npos) << rows[0].detail.value_or("");
      EXPECT_NE(rows[0].detail.value_or("").find("bwrap is not installed"), std::string::npos);
    } else {
      EXPECT_EQ(rows[0].detail.value_or("").find("sandbox"), std::string::npos) << rows[0].detail.value_or("");
    }
  }
}

// What a mod's reads: line names is judged again at each run: a link that led to a
// project when the mod was compiled and leads into ~/.ssh now keeps the run from
// starting, in words; the project itself still runs.
TEST(ModSchedulerExecution, ARunIsNotStartedWhereAReadsPathNowNamesAHiddenPlace) {
  quorvan::testing::TempDir dir;
  const std::string home = (dir / "home").string();
  std::filesystem::create_directories(dir / "home/.ssh");
  std::filesystem::create_directories(dir / "home/proj");
  const std::string link = (dir / "link").string();
  std::filesystem::create_symlink(dir / "home/.ssh", link);
  ModSandboxPlaces places;
  places.home = home;
  for (const bool relinked : {true, false}) {
    SCOPED_TRACE(relinked ? "the link now leads into ~/.ssh" : "a project");
    auto fixture = std::make_shared<FixtureModRunner>(std::vector<ModRunResult>{
        ModRunResult{0, R"({"result":"all done","num_turns":7})", "", std::nullopt, false}});
    Rig rig(fixture);
    rig.sandbox = std::make_shared<ModSandbox>("/usr/bin/bwrap", "", true, places);
    rig.build();
    auto mod = installation("standup", {behavior("digest", "cron 0 9 * * *", {"search"})});
    mod.mod.reads = {relinked ? link : "~/proj"};
    rig.registry->compiled({mod}, {});
    rig.scheduler->arm();
    rig.scheduler->fire({"standup", "digest"}, "test", ModFiredBy::trigger);
    rig.settle();
    const auto rows = rig.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, relinked ? "failed" : "ok") << rows[0].detail.value_or("");
    EXPECT_EQ(fixture->spawns().size(), relinked ? 0u : 1u);
    if (relinked) {
      EXPECT_EQ(rows[0].detail.value_or("").rfind("not started: reads: " + link + " names", 0), 0u)
          << rows[0].detail.value_or("");
      EXPECT_NE(rows[0].detail.value_or("").find("inside ~/.ssh"), std::string::npos);
    }
  }
}

TEST(ModSchedulerExecution, ARunCutShortByTheDaemonsEndIsBankedAtTheNextStart) {
  quorvan::testing::TempDir dir;
  const auto root = (dir / "mods").string();
  auto make = [&](Rig& rig) {
    ModScheduler::Options o;
    o.registry = rig.registry;
    o.runner = rig.runner;
    o.runLog = rig.log;
    o.modFiles = std::make_shared<DiskCompiledFileStore>(root, dir.path().string());
    o.modsRootPath = root;
    o.mcpServerBinary = "/opt/quorvan/bin/quorvan-mcp";
    o.zoneId = "UTC";
    o.clock = [] { return utc(2025, 1, 14, 8, 30); };
    o.harnessRouting = rig.routing;
    o.resolveCommand = [](const HarnessPlan&) { return std::optional<std::string>("/usr/bin/claude"); };
    rig.registry->compiled({installation("standup", {behavior("digest", "cron 0 9 * * *")})}, {});
    return std::make_unique<ModScheduler>(std::move(o));
  };
  {
    Rig rig;
    auto s = make(rig);
    s->arm();
    s->fire({"standup", "digest"}, "test", ModFiredBy::trigger);
    ASSERT_TRUE(s->waitIdle(10));
    ASSERT_EQ(rig.rows().size(), 1u);
    for (const auto& e : std::filesystem::directory_iterator(dir / "mods" / "standup" / "runs"))
      EXPECT_NE(e.path().filename().string().rfind(".running-", 0), 0u) << e.path();
  }
  // What a run under way leaves when its daemon is killed.
  std::ofstream(dir / "mods" / "standup" / "runs" / ".running-0F3C.json")
      << R"({"mod": "standup", "behavior": "digest", "scope": "/", "trigger": "cron 0 9 * * *",
             "run_id": "0F3C", "started_at": 1736843000, "fired_by": "trigger"})";
  Rig next;
  auto s = make(next);
  s->arm();
  const auto rows = next.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].mod, "standup");
  EXPECT_EQ(rows[0].behavior, "digest");
  EXPECT_EQ(rows[0].outcome, "failed");
  EXPECT_EQ(rows[0].startedAt.seconds, 1736843000);
  ASSERT_TRUE(rows[0].detail.has_value());
  EXPECT_NE(rows[0].detail->find("the run was cut short"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "mods" / "standup" / "runs" / ".running-0F3C.json"));
  s->arm();
  EXPECT_EQ(next.rows().size(), 1u);  // banked once
}

TEST(ModSchedulerExecution, ReceiptsAreNamedByRunAndPruned) {
  quorvan::testing::TempDir dir;
  const auto root = (dir / "mods").string();
  Rig rig;
  rig.files = std::make_shared<MemoryCompiledFileStore>();
  ModScheduler::Options o;
  o.registry = rig.registry;
  o.runner = rig.runner;
  o.runLog = rig.log;
  auto disk = std::make_shared<DiskCompiledFileStore>(root, dir.path().string());
  o.modFiles = disk;
  o.modsRootPath = root;
  o.mcpServerBinary = "/opt/quorvan/bin/quorvan-mcp";
  o.zoneId = "UTC";
  o.clock = [] { return utc(2025, 1, 14, 8, 30); };  // every run starts in the same second
  o.harnessRouting = rig.routing;
  o.resolveCommand = [](const HarnessPlan&) { return std::optional<std::string>("/usr/bin/claude"); };
  o.receiptsKept = 2;
  rig.registry->compiled({installation("standup", {behavior("digest", "cron 0 9 * * *")})}, {});
  ModScheduler s(std::move(o));
  s.arm();
  for (int i = 0; i < 4; ++i) {
    s.fire({"standup", "digest"}, "test", ModFiredBy::trigger);
    ASSERT_TRUE(s.waitIdle(10));
  }
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir / "mods" / "standup" / "runs"))
    names.insert(e.path().filename().string());
  EXPECT_EQ(names.size(), 2u);
  std::set<std::string> paths;
  for (const auto& r : rig.rows()) paths.insert(*r.outputPath);
  EXPECT_EQ(paths.size(), 4u);  // four runs in one second, four distinct receipts
  for (const auto& n : names) EXPECT_EQ(n.rfind("20250114T083000Z-digest-", 0), 0u) << n;
  EXPECT_TRUE(std::filesystem::exists(dir / "mods" / "mcp.json"));
  // Each run is woken with the whole packet, naming its own run and receipt.
  const auto& spawns = std::static_pointer_cast<FixtureModRunner>(rig.runner)->spawns();
  ASSERT_EQ(spawns.size(), 4u);
  const auto& packet = spawns.back().packet;
  EXPECT_EQ(packet.rfind("You are the \"digest\" behavior of the \"standup\" mod", 0), 0u) << packet;
  EXPECT_NE(packet.find("run-id: "), std::string::npos) << packet;
  EXPECT_NE(packet.find("JSON at standup/runs/20250114T083000Z-digest-"), std::string::npos) << packet;
  // A link put in place of the receipts' folder (by a run without a sandbox) sends no
  // receipt elsewhere, nor keeps the next one from being banked: it is removed, and the
  // receipt lands in a folder of its own.
  std::filesystem::create_directories(dir / "elsewhere");
  std::filesystem::remove_all(dir / "mods" / "standup" / "runs");
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "mods" / "standup" / "runs");
  s.fire({"standup", "digest"}, "test", ModFiredBy::trigger);
  ASSERT_TRUE(s.waitIdle(10));
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "mods" / "standup" / "runs"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
  ASSERT_TRUE(rig.rows().back().outputPath.has_value());
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "mods" / *rig.rows().back().outputPath));
}

// What a run leaves behind stays bounded, however much it wrote: the ledger's report is
// cut to its cap with the rest counted, and each receipt stream is bounded as it stands
// escaped (control bytes escape six to one). A small result is kept whole. The MCP
// configuration handed to the run names no runtime folder, though the daemon has one.
TEST(ModSchedulerExecution, ResultsAreKeptBoundedAndTheRunIsHandedNoRuntimeFolder) {
  const std::string bigReport(3'000'000, 'r');
  const std::string floodOfControls = "{\n" + std::string(3'000'000, '\x01');
  struct Case {
    std::string name;
    ModRunResult result;
    std::size_t reportAtMost, reportAtLeast;
    bool streamsCut;
  };
  const std::vector<Case> cases = {
      {"a small result", ModRunResult{0, R"({"result":"all done","num_turns":7,"is_error":false})", "warn", std::nullopt,
                                      false},
       8, 8, false},
      {"a 3 MB report",
       ModRunResult{0, nlohmann::json{{"result", bigReport}, {"num_turns", 2}, {"is_error", false}}.dump(), "", std::nullopt,
                    false},
       ModResultBounds::reportKept + 100, ModResultBounds::reportKept - 4, true},
      {"a flood of control bytes", ModRunResult{0, floodOfControls, floodOfControls, std::nullopt, false}, 0, 0, true},
  };
  for (const auto& c : cases) {
    Rig rig(std::make_shared<FixtureModRunner>(std::vector<ModRunResult>{c.result}));
    ModScheduler::Options o;
    o.registry = rig.registry;
    o.runner = rig.runner;
    o.runLog = rig.log;
    o.modFiles = rig.files;
    o.modsRootPath = "/home/u/.quorvan/mods";
    o.mcpServerBinary = "/opt/quorvan/bin/quorvan-mcp";
    o.zoneId = "UTC";
    o.clock = [] { return utc(2025, 1, 14, 8, 30); };
    o.harnessRouting = rig.routing;
    o.resolveCommand = [](const HarnessPlan&) { return std::optional<std::string>("/usr/bin/claude"); };
    o.environment = [] {
      return ModSpawn::Env{{"PATH", "/usr/bin"}, {"HOME", "/home/u"}, {"XDG_RUNTIME_DIR", "/run/user/1000"},
                           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"}};
    };
    rig.registry->compiled({installation("standup", {behavior("digest", "cron 0 9 * * *")})}, {});
    ModScheduler s(std::move(o));
    s.arm();
    s.fire({"standup", "digest"}, "test", ModFiredBy::trigger);
    ASSERT_TRUE(s.waitIdle(10)) << c.name;
    const auto rows = rig.rows();
    ASSERT_EQ(rows.size(), 1u) << c.name;
    const auto report = rows[0].report.value_or("");
    EXPECT_LE(report.size(), c.reportAtMost) << c.name;
    EXPECT_GE(report.size(), c.reportAtLeast) << c.name;
    if (c.reportAtLeast > 8) {
      EXPECT_NE(report.find("more bytes of this report were not kept"), std::string::npos);
    }
    ASSERT_TRUE(rows[0].outputPath) << c.name;
    const auto receipt = rig.files->read(*rows[0].outputPath);
    ASSERT_TRUE(receipt) << c.name;
    EXPECT_LE(receipt->size(), 2 * ModResultBounds::receiptField + 4096) << c.name;
    const auto j = nlohmann::json::parse(*receipt);
    EXPECT_EQ(j.contains("runner_json_bytes_not_kept"), c.streamsCut) << c.name;
    if (!c.streamsCut) {
      EXPECT_EQ(j["runner_json"], c.result.stdoutText) << c.name;
    }
    const auto mcp = rig.files->read(std::string(ModScheduler::mcpConfigFile));
    ASSERT_TRUE(mcp) << c.name;
    EXPECT_EQ(mcp->find("/run/user"), std::string::npos) << c.name << ": " << *mcp;
    EXPECT_EQ(mcp->find("XDG_RUNTIME_DIR"), std::string::npos) << c.name;
  }
}

// The escaped bound counts what each byte costs in a JSON string and never ends inside a
// character; the report cap leaves a short report alone.
TEST(ModResultBounds, CountEscapesAndCutAtCharacters) {
  struct Case {
    std::string text;
    std::size_t cap, kept;
  };
  const std::vector<Case> cases = {
      {"plain", 10, 5},
      {std::string(10, '\x01'), 12, 2},
      {"a\"b\\c\n", 8, 5},
      {"\xC3\xA9\xC3\xA9", 3, 2},  // two-byte characters: not one and a half
      {"\xE2\x80\xA6x", 2, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ModResultBounds::escapedPrefix(c.text, c.cap), c.kept) << c.text;
  EXPECT_EQ(ModResultBounds::keptReport("short"), "short");
  const auto cut = ModResultBounds::keptReport(std::string(ModResultBounds::reportKept - 1, 'x') + "\xE2\x80\xA6" + "tail");
  EXPECT_EQ(cut.rfind(std::string(ModResultBounds::reportKept - 1, 'x') + "\n\n[", 0), 0u);
  EXPECT_NE(cut.find(" 7 more bytes of this report were not kept]"), std::string::npos);
}

TEST(ModRegistryListing, ShowsLanesStatesAndRejections) {
  ModRegistry r;
  EXPECT_EQ(r.listing(nullptr), "no mods installed");
  r.compiled({installation("zeta", {behavior("z", "cron 0 9 * * 1-5", {"grab", "memory_add"})}),
              installation("alpha", {behavior("m", "in-conversation", {}), behavior("n", "cron 0 9 * * *", {})})},
             {RejectedMod("notes", "/code", std::string("sweep"), "why not")});
  r.recordRun({"zeta", "z"}, ModLastRun{Instant(1700000000), ModRunOutcome::failed, "exit 1", std::string("r.json")});
  const auto text = r.listing([](const ModLaneID& id) {
    return id.mod == "zeta" ? ModLaneState::holding : ModLaneState::idle;
  });
  EXPECT_EQ(text,
            "alpha  scope /  rev 1  files data.md,behaviors/m.md,behaviors/n.md\n"
            "  m  trigger in-conversation  tools \xE2\x80\x94  max-mutations \xE2\x80\x94 (user time)\n"
            "  n  trigger cron 0 9 * * *  tools   max-mutations 50\n"
            "zeta  scope /  rev 1  files data.md,behaviors/z.md\n"
            "  z  trigger cron 0 9 * * 1-5  tools grab,memory_add  max-mutations 50  [held-for-wake]\n"
            "    last run failed at 1700000000.0 \xE2\x80\x94 exit 1  [r.json]\n"
            "REJECTED notes/sweep  scope /code\n"
            "    why not");
  EXPECT_FALSE(r.lastSuccessfulRun({"zeta", "z"}).has_value());
  r.seedLastRun({{{"zeta", "z"}, Instant(5)}});
  EXPECT_EQ(r.lastRunOfAnyOutcome({"zeta", "z"}), Instant(1700000000));
  EXPECT_FALSE(r.lane({"alpha", "m"}).has_value());
  ASSERT_EQ(r.triggered().size(), 2u);
  EXPECT_EQ(r.triggered()[0].id(), (ModLaneID{"alpha", "n"}));
}

}  // namespace
}  // namespace quorvan::rules
