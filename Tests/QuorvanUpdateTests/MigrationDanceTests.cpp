#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <stdexcept>

#include "QuorvanUpdate/MigrationDance.h"
#include "QuorvanUpdate/PostponedUpdate.h"

namespace quorvan::update {
namespace {

// A small world the dance acts on: a store that is old, half-written or migrated, its
// latch, the migrator's backup and log, and the daemon. Each side effect is a step;
// `killAt` ends the menu app (and the migrator it runs) just before that step, as a
// power cut or a SIGKILL would.
struct Killed : std::runtime_error {
  Killed() : std::runtime_error("killed") {}
};

enum class Data { old, half, migrated };

struct World {
  Data store = Data::old;
  std::optional<Data> backup;
  bool latch = false;
  std::int32_t latchPid = 0;
  bool migratorAlive = false;
  std::vector<std::string> applyLog;
  bool daemonRunning = true;
  bool servedHalf = false;
  // A daemon that cannot serve the migrated store (it dies over it at every boot).
  bool diesOverMigrated = false;
  // A daemon that comes up over the migrated store and names its build, but refuses
  // the store (it reads it as still waiting for a migration).
  bool refusesMigrated = false;
  // The migrator's line when this computer's clock is behind the store.
  std::optional<std::string> clockLine;
  // Starting the daemon: it refuses a store under the latch, as it does at boot.
  bool start() {
    if (latch) {
      daemonRunning = false;
      return false;
    }
    if (diesOverMigrated && store == Data::migrated) {
      daemonRunning = true;  // its supervisor keeps starting it
      return false;
    }
    daemonRunning = true;
    if (store == Data::half) servedHalf = true;
    return true;
  }
};

const std::string storePath = "/s/data.db";
const std::string backupPath = "/s/data.db.pre-migration.20261217-100000";

class WorldRunner final : public MigrationDanceRunning {
 public:
  struct Lease final : KeyLease {
    explicit Lease(int legs) : legs_(legs) {}
    std::size_t unspent() const override { return static_cast<std::size_t>(legs_); }
    std::optional<int> spend() override {
      if (legs_ == 0) return std::nullopt;
      return --legs_;
    }
    void closeUnspent() override { legs_ = 0; }
    int legs_;
  };

  explicit WorldRunner(World& w) : w_(w) {}

  int killAt = -1;  // the step before which the app dies; -1: never
  int steps = 0;
  std::vector<std::string> calls, said;
  std::vector<std::shared_ptr<Lease>> leases;
  // Scripted troubles.
  bool keyRefused = false, callLive = false, stopFails = false, restoreRefuses = false, migratorMissing = false;
  std::optional<std::int32_t> applyStatus;  // a failing apply: status after the half-write
  std::optional<std::int32_t> floorStatus;
  std::optional<PlanOutcome::Any> planAnswer;
  bool backupVouched = true;

  void step(const char* name) {
    if (steps++ == killAt) {
      w_.migratorAlive = false;
      throw Killed();
    }
    calls.emplace_back(name);
  }

  InstalledMigrator::Located installedMigrator() override {
    step("installedMigrator");
    if (migratorMissing) return {std::nullopt, {{InstalledMigrator::Refusal::Kind::noMigrator, {}}}};
    return {"/root/libexec/quorvan/quorvan-migrator", {}};
  }
  StandingLatch standingLatch(const std::string&) override {
    step("standingLatch");
    if (!w_.latch) return {};
    const std::string text = "pid " + std::to_string(w_.latchPid) + "\nstarted-at-us 1700000000000000\n";
    return StandingLatch::judge(text, [&](std::int32_t) -> std::optional<std::int64_t> {
      if (w_.migratorAlive) return 1700000000000000;
      return std::nullopt;
    });
  }
  std::optional<std::vector<std::string>> killedApplyLog(const std::string&, std::int32_t pid) override {
    step("killedApplyLog");
    if (StandingLatch::logNamesPid(w_.applyLog, pid)) return w_.applyLog;
    return std::nullopt;
  }
  bool daemonServes(std::chrono::seconds) override {
    step("daemonServes");
    return w_.daemonRunning && !w_.latch;
  }
  std::optional<std::string> storeNotServed(std::chrono::seconds) override {
    step("storeNotServed");
    if (!w_.daemonRunning) return std::string("not answering");
    if (w_.refusesMigrated && w_.store == Data::migrated) return std::string("reads unavailable \u2014 waits for a migration");
    return std::nullopt;
  }
  std::shared_ptr<KeyLease> takeKeys(int legs) override {
    step("takeKeys");
    if (keyRefused) return nullptr;
    leases.push_back(std::make_shared<Lease>(legs));
    return leases.back();
  }
  PlanOutcome::Any plan(const std::string&, const std::string&, const std::string&,
                        const std::shared_ptr<KeyLease>& key) override {
    step("plan");
    key->spend();
    if (planAnswer) return *planAnswer;
    if (w_.store == Data::old) return PlanOutcome::Pending{3};
    if (w_.store == Data::migrated) return PlanOutcome::NothingPending{};
    return PlanOutcome::NoPlan{PlanOutcome::outputInLog, 1};
  }
  bool meetingIsLive() override {
    step("meetingIsLive");
    return callLive;
  }
  bool stopDaemon() override {
    step("stopDaemon");
    if (stopFails) return false;
    w_.daemonRunning = false;
    return true;
  }
  ApplyOutcome apply(const std::string&, const std::string&, const std::string&, const std::string& log,
                     const std::shared_ptr<KeyLease>& key) override {
    key->spend();
    step("apply:latch");
    w_.latch = true;
    w_.latchPid = 4242;
    w_.migratorAlive = true;
    w_.applyLog = {"LATCH   " + storePath + ".migration-in-progress · pid 4242 — the daemon refuses to boot while this stands"};
    step("apply:backup");
    if (backupVouched) {
      w_.backup = w_.store;
      w_.applyLog.push_back("BACKUP  " + storePath + " → " + backupPath);
      w_.applyLog.push_back("BACKUP  verified · 512 B · integrity_check ok — the store has not been touched yet");
    }
    step("apply:first-write");
    if (w_.clockLine) w_.applyLog.push_back(*w_.clockLine);
    w_.applyLog.push_back("RUN     V030_NoteIndexRebuild — rebuilds the note index");
    w_.store = Data::half;
    if (applyStatus) {
      w_.migratorAlive = false;  // it ended, leaving its latch for the app
      return {*applyStatus, w_.applyLog, log};
    }
    step("apply:last-write");
    w_.store = Data::migrated;
    step("apply:lower");
    w_.latch = false;
    w_.migratorAlive = false;
    w_.applyLog.push_back("LATCH   lowered · " + storePath + ".migration-in-progress");
    return {0, w_.applyLog, log};
  }
  std::int32_t floor(const std::string&, const std::string&, const std::shared_ptr<KeyLease>& key) override {
    step("floor");
    key->spend();
    if (floorStatus) return *floorStatus;
    return w_.store == Data::migrated ? 0 : 1;
  }
  void lowerLatch(const std::string&) override {
    step("lowerLatch");
    w_.latch = false;
  }
  StoreRestore::Outcome restore(const std::string&, const VouchedBackup& backup) override {
    step("restore");
    if (restoreRefuses || !w_.backup) return StoreRestore::refused(backup.path + " is EMPTY, so it is not an undo");
    w_.store = *w_.backup;
    return StoreRestore::restored("512 bytes, inside the 512 B the apply log vouched for");
  }
  bool startDaemon() override {
    step("startDaemon");
    return w_.start();
  }
  bool exists(const std::string& path) override {
    step("exists");
    // A report exists once a line was written into it.
    for (const auto& line : reported)
      if (line.rfind(path + ": ", 0) == 0) return true;
    return path == backupPath && w_.backup.has_value();
  }
  void say(const std::string& line) override { said.push_back(line); }
  void report(const std::string& log, const std::string& line) override { reported.push_back(log + ": " + line); }
  std::vector<std::string> reported;

 private:
  World& w_;
};

std::shared_ptr<WorldRunner> runnerOn(World& w) { return std::make_shared<WorldRunner>(w); }

MigrationDance danceOver(const std::shared_ptr<WorldRunner>& r) {
  return MigrationDance(r, storePath, "/s", "/s/data.db.migrate.1.log", [] { return "2026-12-17T10:00:00Z"; });
}

bool called(const WorldRunner& r, const std::string& name) {
  return std::find(r.calls.begin(), r.calls.end(), name) != r.calls.end();
}

const PostponedRecord* recordOf(const MigrationDance::Verdict& v) {
  if (auto* r = std::get_if<MigrationVerdict::PostponeAndRetry>(&v)) return &r->record;
  if (auto* f = std::get_if<MigrationVerdict::PostponeForever>(&v)) return &f->record;
  return nullptr;
}

TEST(MigrationDance, AGreenMigrationAppliesThenRunsTheFloorAndStartsTheDaemon) {
  World w;
  auto r = runnerOn(w);
  auto dance = danceOver(r);
  const auto result = dance.migrateInstalled("88");
  EXPECT_TRUE(std::holds_alternative<MigrationVerdict::Green>(result.verdict));
  EXPECT_EQ(result.pending, 3);
  EXPECT_TRUE(result.serving);
  EXPECT_EQ(w.store, Data::migrated);
  EXPECT_TRUE(w.daemonRunning);
  EXPECT_FALSE(w.latch);
  EXPECT_FALSE(called(*r, "lowerLatch"));  // a successful run lowers its own latch
  for (const auto& lease : r->leases) EXPECT_EQ(lease->unspent(), 0u);
  ASSERT_GE(r->said.size(), 2u);
  EXPECT_EQ(r->said.front(), "migrations at launch, build 88: 3 migration step(s) pending — stopping the daemon to apply them");
  EXPECT_EQ(r->said.back(), "migrations at launch, build 88: 3 step(s) applied, floor green, backup at " + backupPath +
                                "; the daemon is back up");
  EXPECT_EQ(MigrationDance::launchLine("88", result.pending, 12, result.verdict),
            "migrations at launch · build 88 · pending 3 · plan 12 ms · applied 3 steps");
  EXPECT_EQ(MigrationDance::answer(result.verdict, result.pending), "Quorvan updated its data.");
}

// The apply's CLOCK line reaches the launch's result as the menu's words, with its days;
// an apply without one, or a dance with nothing to apply, has none.
TEST(MigrationDance, TheApplysClockLineReachesTheLaunchResult) {
  const std::string clock =
      "CLOCK   this computer's clock is behind the store: its newest moment is dated 3 day(s) after this computer's "
      "time; all 71 moment(s) dated after it are kept — set the clock (timedatectl) so new moments are dated after them";
  struct Case {
    const char* name;
    Data store;
    std::optional<std::string> line;
    std::optional<std::string> said;  // how the menu's words begin
  };
  const Case cases[] = {
      {"the clock behind", Data::old, clock, "This computer's clock is 3 days behind your memories"},
      {"the clock right", Data::old, std::nullopt, std::nullopt},
      {"nothing to apply", Data::migrated, clock, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.store = c.store;
    w.clockLine = c.line;
    auto r = runnerOn(w);
    auto dance = danceOver(r);
    const auto result = dance.migrateInstalled("88");
    EXPECT_TRUE(std::holds_alternative<MigrationVerdict::Green>(result.verdict));
    ASSERT_EQ(result.clockBehind.has_value(), c.said.has_value());
    if (c.said) {
      EXPECT_TRUE(result.clockBehind->starts_with(*c.said)) << *result.clockBehind;
    }
  }
}

// Each way a dance can end, with where it leaves the store, the daemon and the latch.
TEST(MigrationDance, EveryEndingLeavesAKnownStoreAndDaemon) {
  struct Case {
    const char* name;
    std::function<void(WorldRunner&)> script;
    bool forever;
    Data store;
    bool daemon;
    bool latch;
    const char* sentence;
  };
  const Case cases[] = {
      {"no key", [](WorldRunner& r) { r.keyRefused = true; }, false, Data::old, true, false,
       "the daemon would not hand over the store key"},
      {"call live", [](WorldRunner& r) { r.callLive = true; }, false, Data::old, true, false, "a call was live"},
      {"daemon will not stop", [](WorldRunner& r) { r.stopFails = true; }, false, Data::old, true, false,
       "the daemon would not stop, so nothing was migrated; the daemon is back up"},
      {"plan crashed", [](WorldRunner& r) { r.planAnswer = PlanOutcome::NoPlan{PlanOutcome::outputInLog, 139}; }, true,
       Data::old, true, false, "the installed Migrator crashed while planning against this store (exit 139)"},
      {"plan killed", [](WorldRunner& r) { r.planAnswer = PlanOutcome::NoPlan{PlanOutcome::outputInLog, 137}; }, false,
       Data::old, true, false, "the installed Migrator never answered the plan (exit 137)"},
      {"step failed, restored", [](WorldRunner& r) { r.applyStatus = 1; }, true, Data::old, true, false,
       "a migration step failed on 3 pending step(s) (exit 1); the store was restored from"},
      {"apply budget ran out, restored", [](WorldRunner& r) { r.applyStatus = MigratorExit::budgetRanOut; }, false,
       Data::old, true, false, "this app stopped the staged Migrator when its apply budget of 5400 s ran out"},
      {"apply killed from outside, restored", [](WorldRunner& r) { r.applyStatus = 137; }, false, Data::old, true,
       false, "the staged Migrator was killed from outside this app (exit 137"},
      {"step failed, restore refused", [](WorldRunner& r) { r.applyStatus = 1; r.restoreRefuses = true; }, true,
       Data::half, false, true, "the restore FAILED"},
      {"step failed, no backup vouched", [](WorldRunner& r) { r.applyStatus = 9; r.backupVouched = false; }, true,
       Data::half, false, true, "there was no backup to restore, so the daemon has been left down on purpose"},
      {"floor red, restored", [](WorldRunner& r) { r.floorStatus = 1; }, true, Data::old, true, false,
       "the standing floor was not green after the migration (exit 1); the store was restored"},
      {"floor never ran, restored", [](WorldRunner& r) { r.floorStatus = -1; }, false, Data::old, true, false,
       "the standing floor's binary never ran"},
      // The floor's checks pass, yet the daemon does not answer over what they passed.
      {"floor green, daemon down over the migrated store, restored", [](WorldRunner&) {}, true, Data::old, true,
       false, "the floor was green, but the daemon did not answer over the migrated store; the store was restored"},
      // It answers its build, yet every read of the store is refused: not serving either.
      {"floor green, daemon up but refusing the migrated store, restored", [](WorldRunner&) {}, true, Data::old, true,
       false,
       "the floor was green, but the daemon did not serve the migrated store: it answered, and its reads said "
       "\"reads unavailable \u2014 waits for a migration\"; the store was restored"},
      {"migrator unproven", [](WorldRunner& r) { r.migratorMissing = true; }, false, Data::old, true, false,
       "could not be proven: this build carries no runnable libexec/quorvan/quorvan-migrator; no key was taken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.diesOverMigrated = std::string(c.name).find("daemon down over the migrated") != std::string::npos;
    w.refusesMigrated = std::string(c.name).find("refusing the migrated") != std::string::npos;
    auto r = runnerOn(w);
    c.script(*r);
    auto dance = danceOver(r);
    const auto verdict = dance.migrateInstalled("88").verdict;
    const auto* record = recordOf(verdict);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(std::holds_alternative<MigrationVerdict::PostponeForever>(verdict), c.forever);
    // The user is told what still works once running it again cannot.
    EXPECT_EQ(MigrationDance::answer(verdict, std::nullopt),
              c.forever ? PostponedUpdate::redAlert : MigrationDance::notNow);
    EXPECT_NE(record->because.find(c.sentence), std::string::npos) << record->because;
    EXPECT_EQ(record->version, "88");
    EXPECT_EQ(w.store, c.store);
    EXPECT_EQ(w.daemonRunning, c.daemon);
    EXPECT_EQ(w.latch, c.latch);
    EXPECT_FALSE(w.servedHalf);
    for (const auto& lease : r->leases) EXPECT_EQ(lease->unspent(), 0u);
    if (c.store == Data::old && !c.daemon) ADD_FAILURE() << "an untouched store was left without its daemon";
    // The report the user opens says why a migration that looked green was undone, and
    // a postponement for good is written into the report before the report is offered.
    std::vector<std::string> daemonLines, postponedLines;
    for (const auto& line : r->reported)
      (line.find(": DAEMON  ") != std::string::npos ? daemonLines : postponedLines).push_back(line);
    if (w.diesOverMigrated || w.refusesMigrated) {
      ASSERT_EQ(daemonLines.size(), 1u);
      EXPECT_NE(daemonLines[0].find("/s/data.db.migrate.1.log: DAEMON  "), std::string::npos) << daemonLines[0];
    } else {
      EXPECT_TRUE(daemonLines.empty());
    }
    for (const auto& line : postponedLines)
      EXPECT_NE(line.find("POSTPONED, NOT RETRIED BY THIS VERSION \u2014 "), std::string::npos) << line;
    if (record->log) {
      EXPECT_FALSE(postponedLines.empty()) << "a report is offered that holds nothing";
    }
    if (!c.forever) {
      EXPECT_TRUE(postponedLines.empty());
    }
  }
}

TEST(MigrationDance, AnApplyThatNeverStartedLowersTheLatchAndRetries) {
  struct NeverStarts final : MigrationDanceRunning {
    World w;
    WorldRunner inner{w};
    InstalledMigrator::Located installedMigrator() override { return inner.installedMigrator(); }
    StandingLatch standingLatch(const std::string& s) override { return inner.standingLatch(s); }
    std::optional<std::vector<std::string>> killedApplyLog(const std::string& s, std::int32_t p) override {
      return inner.killedApplyLog(s, p);
    }
    bool daemonServes(std::chrono::seconds t) override { return inner.daemonServes(t); }
    std::optional<std::string> storeNotServed(std::chrono::seconds t) override { return inner.storeNotServed(t); }
    std::shared_ptr<KeyLease> takeKeys(int legs) override { return inner.takeKeys(legs); }
    PlanOutcome::Any plan(const std::string& v, const std::string& m, const std::string& s,
                          const std::shared_ptr<KeyLease>& k) override {
      return inner.plan(v, m, s, k);
    }
    bool meetingIsLive() override { return false; }
    bool stopDaemon() override { return inner.stopDaemon(); }
    ApplyOutcome apply(const std::string&, const std::string&, const std::string&, const std::string& log,
                       const std::shared_ptr<KeyLease>&) override {
      return {-1, {}, log};
    }
    std::int32_t floor(const std::string& m, const std::string& s, const std::shared_ptr<KeyLease>& k) override {
      return inner.floor(m, s, k);
    }
    void lowerLatch(const std::string& s) override { inner.lowerLatch(s); }
    StoreRestore::Outcome restore(const std::string& s, const VouchedBackup& b) override { return inner.restore(s, b); }
    bool startDaemon() override { return inner.startDaemon(); }
    bool exists(const std::string& p) override { return inner.exists(p); }
    void say(const std::string& l) override { inner.say(l); }
  };
  auto r = std::make_shared<NeverStarts>();
  MigrationDance dance(r, storePath, "/s", "/s/log", [] { return "t"; });
  const auto verdict = dance.migrateInstalled("88").verdict;
  const auto* record = recordOf(verdict);
  ASSERT_TRUE(std::holds_alternative<MigrationVerdict::PostponeAndRetry>(verdict));
  EXPECT_EQ(record->because,
            "the installed Migrator never started for the apply of 3 pending step(s); nothing was written, so there was "
            "nothing to put back, and the daemon is back up");
  EXPECT_TRUE(r->w.daemonRunning);
  EXPECT_EQ(r->w.store, Data::old);
}

// The app is killed before each step of a dance in turn; the next launch (which
// starts the daemon's service first, as the app does) must end with the migrated
// store served, and no daemon may ever have served a half-written store.
TEST(MigrationDance, KilledAtAnyStepTheNextLaunchEndsOnAWholeStore) {
  World probe;
  auto counting = runnerOn(probe);
  (void)danceOver(counting).migrateInstalled("88");
  const int total = counting->steps;
  ASSERT_GT(total, 8);
  for (int k = 0; k < total; ++k) {
    SCOPED_TRACE("killed before step " + std::to_string(k));
    World w;
    auto first = runnerOn(w);
    first->killAt = k;
    EXPECT_THROW((void)danceOver(first).migrateInstalled("88"), Killed);
    EXPECT_TRUE(w.store != Data::half || w.latch || !w.daemonRunning);
    w.start();  // the next launch registers and starts the daemon's service
    auto second = runnerOn(w);
    const auto result = danceOver(second).migrateInstalled("88");
    EXPECT_TRUE(std::holds_alternative<MigrationVerdict::Green>(result.verdict))
        << (recordOf(result.verdict) ? recordOf(result.verdict)->because : "");
    EXPECT_EQ(w.store, Data::migrated);
    EXPECT_TRUE(w.daemonRunning);
    EXPECT_FALSE(w.latch);
    EXPECT_FALSE(w.servedHalf);
  }
}

TEST(MigrationDance, ALatchIsJudgedByItsHoldersStartTime) {
  const std::string text = "pid 4242\nstarted-at-us 1700000000000000\nstore /s/data.db\n";
  auto at = [](std::optional<std::int64_t> t) { return [t](std::int32_t) { return t; }; };
  EXPECT_EQ(StandingLatch::judge(text, at(1700000000000000)), StandingLatch{StandingLatch::HeldByLiveMigrator{4242}});
  EXPECT_EQ(StandingLatch::judge(text, at(1700000000000001)), StandingLatch{StandingLatch::Stale{4242}});
  EXPECT_EQ(StandingLatch::judge(text, at(std::nullopt)), StandingLatch{StandingLatch::Stale{4242}});
  for (const char* bad : {"", "pid 0\nstarted-at-us 5\n", "pid 12\n", "pid x1\nstarted-at-us 5\n"}) {
    EXPECT_EQ(StandingLatch::judge(bad, at(5)), StandingLatch{StandingLatch::Stale{}}) << bad;
  }
  const std::vector<std::string> log = {"LATCH   /s/data.db.migration-in-progress · pid 42 — the daemon refuses"};
  EXPECT_TRUE(StandingLatch::logNamesPid(log, 42));
  EXPECT_FALSE(StandingLatch::logNamesPid(log, 4));
  EXPECT_FALSE(StandingLatch::logNamesPid(log, 421));
}

TEST(MigrationDance, AKilledApplyWithAVouchedBackupIsRestoredBeforeTheDance) {
  World w;
  w.store = Data::half;
  w.backup = Data::old;
  w.latch = true;
  w.latchPid = 4242;
  w.daemonRunning = false;
  w.applyLog = {"LATCH   /s/data.db.migration-in-progress · pid 4242 — the daemon refuses to boot while this stands",
                "BACKUP  " + storePath + " → " + backupPath,
                "BACKUP  verified · 512 B · integrity_check ok — the store has not been touched yet",
                "RUN     V030_NoteIndexRebuild — rebuilds"};
  auto r = runnerOn(w);
  const auto result = danceOver(r).migrateInstalled("88");
  ASSERT_TRUE(result.restoreLine);
  EXPECT_EQ(*result.restoreLine, "migrations at launch · build 88 · restored " + backupPath +
                                     " after a killed migration (512 bytes, inside the 512 B the apply log vouched for)");
  EXPECT_TRUE(std::holds_alternative<MigrationVerdict::Green>(result.verdict));
  EXPECT_FALSE(w.servedHalf);
  // The latch goes only once the store is whole again.
  const auto restoreAt = std::find(r->calls.begin(), r->calls.end(), "restore");
  const auto lowerAt = std::find(r->calls.begin(), r->calls.end(), "lowerLatch");
  EXPECT_LT(restoreAt, lowerAt);

  World lost = w;
  lost.store = Data::half;
  lost.latch = true;
  lost.backup.reset();
  lost.daemonRunning = false;
  auto r2 = runnerOn(lost);
  const auto none = danceOver(r2).migrateInstalled("88");
  ASSERT_TRUE(std::holds_alternative<MigrationVerdict::PostponeForever>(none.verdict));
  EXPECT_EQ(recordOf(none.verdict)->because,
            "a migration was killed mid-apply (latch pid 4242) and left no backup of its own beside the store; nothing "
            "was touched and the latch stands");
  EXPECT_TRUE(lost.latch);
  EXPECT_FALSE(none.serving);
}

TEST(MigratorExit, StatusesAndPlanLines) {
  EXPECT_EQ(MigratorExit::planPhrase(0), "answered a plan this app could not read");
  EXPECT_EQ(MigratorExit::planPhrase(2), "refused to plan against this store");
  EXPECT_EQ(MigratorExit::planPhrase(134), "crashed while planning against this store");
  for (int s : {9, 137, 7, 135, -1}) EXPECT_FALSE(MigratorExit::answered().count(s)) << s;
  for (int s : {0, 11, 139}) EXPECT_TRUE(MigratorExit::answered().count(s)) << s;
  EXPECT_TRUE(MigratorExit::applyRed(137, 4).retriable);
  EXPECT_EQ(MigratorExit::applyRed(1, 4).because, "a migration step failed on 4 pending step(s) (exit 1)");
  EXPECT_NE(MigratorExit::floorRed(MigratorExit::budgetRanOut).because.find("floor budget of 900 s"), std::string::npos);
  EXPECT_NE(MigratorExit::floorRed(9).because.find("killed from outside this app"), std::string::npos);
  EXPECT_EQ(MigratorExit::floorRed(9).because.find("budget"), std::string::npos);
  EXPECT_TRUE(MigratorExit::floorRed(9).retriable);
  EXPECT_TRUE(MigratorExit::floorRed(-1).retriable);
  EXPECT_FALSE(MigratorExit::floorRed(1).retriable);
  const auto lines = MigratorExit::planExitLines("v", 2, {"a", "b", "c", "d", "e"});
  EXPECT_EQ(lines.systemOnly, "v: the plan exited 2 — d e");
  EXPECT_EQ(MigratorExit::planExitLines("v", 2, {}).systemOnly, "v: the plan exited 2 — ");

  const std::string good =
      R"({"store":"/s","user_version":25,"ledger_installed":true,"steps":[{"id":"A","disposition":"pending","checksum":"x"},{"id":"B","disposition":"applied","checksum":"y"}]})";
  using PO = PlanOutcome::Any;
  struct Case {
    std::int32_t status;
    std::vector<std::string> output;
    PO want;
  };
  const Case cases[] = {
      {0, {"log line", good, ""}, PlanOutcome::Pending{1}},
      {0, {R"({"steps":[]})"}, PlanOutcome::NothingPending{}},
      {0, {R"({"steps":[{"id":"A","disposition":"adopt"}]})"}, PlanOutcome::NothingPending{}},
      // A store that cannot give free pages back owes an apply with no step pending.
      {0, {R"({"rewrite_owed":true,"steps":[{"id":"A","disposition":"applied"}]})"}, PlanOutcome::Pending{1}},
      {0, {R"({"rewrite_owed":false,"steps":[{"id":"A","disposition":"applied"}]})"}, PlanOutcome::NothingPending{}},
      {0, {R"({"rewrite_owed":true,"steps":[{"id":"A","disposition":"pending"}]})"}, PlanOutcome::Pending{1}},
      {0, {good, "{stray"}, PlanOutcome::NoPlan{PlanOutcome::didNotDecode, 0}},
      {0, {R"({"steps":[{"id":"A","disposition":"Pending"}]})"}, PlanOutcome::NoPlan{PlanOutcome::didNotDecode, 0}},
      {0, {" " + good}, PlanOutcome::NoPlan{PlanOutcome::didNotDecode, 0}},
      {2, {good}, PlanOutcome::NoPlan{PlanOutcome::outputInLog, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(PlanReceipt::outcome(c.status, c.output), c.want);
}

}  // namespace
}  // namespace quorvan::update
