// ModScheduler: the daemon's one mod scheduler. Every installed mod behavior with a cron
// or event trigger is a lane. `arm()` re-arms the lanes after each mods compile (and runs
// a cron fire missed while the daemon was down or the machine asleep ONCE, found from the
// run ledger); `tick()` (every 60 s) fires due cron lanes, coalesced events and fires held
// for a real wake; `event()` fires event lanes. A fire while nobody is at the machine
// (screen locked, asleep, or no input for 300 s) is held on its lane and released as one
// run by the first tick that finds somebody there. What an event lane owes (a held fire, a
// coalesced batch, the last fire its min-gap counts from) is kept in the lane memory when
// one is given, and restored at the first arming after a restart.
//
// Admission gives each mod one run at a time and each lane one pending slot: a burst of
// fires costs at most one extra run. Runs execute one at a time on the scheduler's own
// serial run queue (a named thread it owns; `close` drops what is queued, waits for the
// run in progress and joins). Every run that passes the lane lookup banks exactly one
// outcome: a row in the run ledger, a JSON receipt beside the mod (named by the run id,
// the oldest pruned) and one summary trace line. Runs are never retried.
//
// Locking: `lock_` guards the lanes and the per-mod run slots; it is held only for short
// sections, never while a run executes; the registry's lock may be taken inside it, never
// the reverse. `memoryLock_` is taken before `lock_`, never inside it. Trace lines and dispatches happen after it is released. Any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QuorvanEngine/Capture/FaviconBank.h"
#include "QuorvanEngine/Transcribe/MachineMood.h"
#include "QuorvanRules/Delivery/CompiledFileStore.h"
#include "QuorvanRules/Runtime/ModSandbox.h"
#include "QuorvanRules/Runtime/HarnessRouting.h"
#include "QuorvanRules/Runtime/ModLaneMemory.h"
#include "QuorvanRules/Runtime/ModMutationMeter.h"
#include "QuorvanRules/Runtime/ModRegistry.h"
#include "QuorvanRules/Runtime/ModRunCage.h"

namespace quorvan::rules {

enum class ModFiredBy { trigger, catchUp, heldRelease, event };
namespace ModFiredBys {
std::string_view rawValue(ModFiredBy f);
std::optional<ModFiredBy> fromRaw(std::string_view raw);
}  // namespace ModFiredBys

struct ModWakeGate {
  static constexpr double presenceWindow = 300;
  std::shared_ptr<const engine::MachineSensor> sensor;
  bool isRealWake() const;
};

// What the wake prompt of one run is built from.
struct WakePacketInput {
  const InstalledMod* mod = nullptr;
  const ModBehavior* behavior = nullptr;
  std::string runID;
  engine::Instant now;
  std::optional<engine::Instant> since;
  std::string timeZone;
  std::string receiptPath;
};

class ModScheduler final : public engine::ModEventSink {
 public:
  static constexpr int drainCeiling = 8;
  static constexpr std::string_view mcpConfigFile = "mcp.json";
  // Receipts kept per mod; older ones are removed after each new one.
  static constexpr std::size_t receiptsKept = 100;

  struct Options {
    std::shared_ptr<ModRegistry> registry;
    std::shared_ptr<ModRunner> runner;
    // The store's changes by the session they came through: the breaker counts a run's
    // own, and the receipt names those of no run beside them.
    std::shared_ptr<const ModMutationMeter> meter;
    std::shared_ptr<ModRunLog> runLog;
    std::shared_ptr<CompiledFileStore> modFiles;
    std::string modsRootPath;
    std::string mcpServerBinary = "quorvan-mcp";
    // The calendar's time zone for cron and the wake prompt; empty: the system's, read afresh.
    std::string zoneId;
    std::function<engine::Instant()> clock;  // absent: the wall clock
    std::shared_ptr<HarnessRouting> harnessRouting;
    // A plan's command to an executable path; absent: searched on PATH and the usual folders.
    std::function<std::optional<std::string>(const HarnessPlan&)> resolveCommand;
    // Absent: every moment counts as a real wake.
    std::shared_ptr<const engine::MachineSensor> wakeSensor;
    // The wake prompt; absent: a short built-in one.
    std::function<std::string(const WakePacketInput&)> packet;
    // The daemon's environment handed to plans; absent: this process's.
    std::function<ModSpawn::Env()> environment;
    std::size_t receiptsKept = ModScheduler::receiptsKept;
    // Where event lanes' debts outlive the daemon; absent: in memory only.
    std::shared_ptr<ModLaneMemory> laneMemory;
    // What the gateway holds each run's sessions to (its grant and its ceiling, counted
    // before each mutation), and what marks a change as a run's for the meter; absent:
    // nothing holds a run's sessions, and no change is known as a run's.
    std::shared_ptr<ModRunCage> cage;
    // Why a run's agent could not reach the gateway (the folder its Quorvan server looks
    // in could not be served), in words; empty: it can. Every fire is banked failed
    // with it.
    std::string runsBlocked;
    // The sandbox each run's agent starts in; absent: the agent starts as the plan built
    // it (tests of the scheduler alone). Where it says no sandbox can be made, a mod that
    // grants less than every memory tool runs only when its data.md allows it to run
    // without one.
    std::shared_ptr<const ModSandbox> sandbox;
  };

  explicit ModScheduler(Options options);
  ~ModScheduler() override;
  ModScheduler(const ModScheduler&) = delete;
  ModScheduler& operator=(const ModScheduler&) = delete;

  std::vector<ModLaneID> arm();
  void tick();
  void event(engine::ModEvent event) override;
  bool fire(const ModLaneID& lane, const std::string& why, ModFiredBy firedBy);

  ModLaneState laneState(const ModLaneID& lane) const;
  bool isRunning(const ModLaneID& lane) const;
  bool hasPending(const ModLaneID& lane) const;
  bool isAppBusy(const std::string& mod) const;
  // The next scheduled fire of a cron lane (tests, benchmarks).
  std::optional<engine::Instant> nextCron(const ModLaneID& lane) const;

  // Waits until the run queue is empty and idle; false when `seconds` ran out first.
  bool waitIdle(double seconds) const;
  // Drops queued runs, ends the one executing at its next heartbeat (its child's group
  // is stopped and the run banked) and joins the queue's thread.
  void close();

  static std::string stamp(engine::Instant at);

 private:
  struct Lane {
    std::optional<ModTrigger> armedTrigger;
    std::optional<engine::Instant> nextCron;
    bool running = false;
    bool pending = false;
    std::optional<engine::Instant> pendingSince;
    bool spawned = false;
    std::optional<engine::Instant> lastEventFire;
    bool eventCoalesced = false;
    bool heldForWake = false;
    std::optional<ModFiredBy> pendingFiredBy;
  };
  struct Fire {
    ModLaneID lane;
    std::string why;
    ModFiredBy firedBy;
  };

  engine::Instant now() const;
  std::string zone() const;
  bool isRealWake() const;
  void holdForWake(const ModLaneID& lane, const std::string& why);
  void offer(const Fire& f);
  void admit(const Fire& f);
  void dispatch(const Fire& f);
  void drain(ModLaneID id, std::string why, ModFiredBy firedBy, int runsBefore = 0);
  void startParkedSibling(const std::string& mod, const ModLaneID& excluding);
  void execute(const ModLaneID& lane, const std::string& why, ModFiredBy firedBy);
  void pruneReceipts(const std::string& slug) const;
  // A mod's receipts folder that is not a folder (a link a run without a sandbox put in
  // its place, to send the receipts elsewhere or nowhere) is removed, so that the next
  // receipt is banked in a folder of its own.
  void keepRunsFolder(const std::string& slug) const;
  // A run in progress leaves a marker beside its receipts ("runs/.running-<id>.json",
  // relative to the mods root), removed once its outcome is banked. A marker found at the
  // first arming is a run the daemon's end cut short: it is banked as failed, saying so.
  static std::string runningMarker(const std::string& slug, const std::string& runID);
  void bankRunsCutShort();
  void removeRunningMarker(const std::string& marker) const;
  std::atomic<bool> cutShortBanked_{false};
  // Saves the memo of each event lane among `lanes` whose owed state changed.
  void remember(const std::vector<ModLaneID>& lanes);
  std::map<ModLaneID, ModLaneMemo> rememberedAtStart();
  void worker();

  Options o_;
  std::optional<ModWakeGate> wake_;

  mutable std::mutex lock_;  // guards lanes_ and runningByMod_
  std::map<ModLaneID, Lane> lanes_;
  std::map<std::string, ModLaneID> runningByMod_;

  std::mutex memoryLock_;  // guards saved_ and memoryLoaded_; serialises saves
  std::map<ModLaneID, ModLaneMemo> saved_;  // what the lane memory holds
  bool memoryLoaded_ = false;

  mutable std::mutex queueLock_;  // guards the queue's fields below
  mutable std::condition_variable queueWake_;
  std::deque<std::function<void()>> queue_;
  bool busy_ = false;
  bool closing_ = false;
  // Set by close: the run in progress is ended at its next heartbeat.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace quorvan::rules
