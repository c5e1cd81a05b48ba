#include "QuorvanRules/Runtime/ModScheduler.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "QuorvanEngine/StoreLanes.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanFoundations/DateFormat.h"
#include "QuorvanFoundations/SystemTimeZone.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanFoundations/Uuid.h"
#include "QuorvanRules/Delivery/Mods/WakePacket.h"
#include "QuorvanRules/Runtime/ModSpawn.h"

namespace quorvan::rules {

namespace {

// What an event lane owes is kept across restarts; one not kept fires late or twice.
constexpr std::string_view modMemoryLane = "remembering what scheduled mods owe";
constexpr std::string_view flagMark = "  \xE2\x9A\x91";
constexpr std::string_view dash = " \xE2\x80\x94 ";

void trace(const std::function<std::string()>& message) { engine::Trace::log("mods", message); }

std::string first200(const std::string& s);

// Why a run failed, in the agent's words: its result's text, else the start of what it
// wrote to stderr, else that it said nothing.
std::string lastWords(const std::string& resultText, const ModRunResult& result) {
  if (!text::trimmed(resultText, text::Trim::whiteSpace).empty()) return first200(resultText);
  const auto err = text::trimmed(result.stderrText, text::Trim::whiteSpace);
  if (!err.empty()) return "its stderr begins: " + first200(std::string(err));
  return "the agent gave no result and wrote nothing to stderr";
}

std::string first200(const std::string& s) {
  std::size_t n = 0, i = 0;
  while (i < s.size() && n < 200) {
    const auto c = static_cast<unsigned char>(s[i]);
    i += c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
    ++n;
  }
  return s.substr(0, std::min(i, s.size()));
}

// A bare prompt, for a run whose full packet could not be rendered (a zone ICU does not
// know): the run still says what to do and where its receipt goes.
// "signal 11 (SIGSEGV)".
std::string signalName(int signal) {
  const char* abbrev = ::sigabbrev_np(signal);
  return "signal " + std::to_string(signal) + (abbrev ? " (SIG" + std::string(abbrev) + ")" : std::string());
}

std::string plainPacket(const WakePacketInput& in) {
  std::string since = in.since ? engine::DateFormat::formatInternetDateTime(in.since->seconds) : "never";
  return "Quorvan wake run " + in.runID + ": run the \"" + in.behavior->name + "\" behavior of the " + in.mod->slug +
         " mod now, unattended (started " + engine::DateFormat::formatInternetDateTime(in.now.seconds) +
         ", time zone " + in.timeZone + "; the last successful run of this behavior: " + since +
         "). Read its instructions with the memory tools you were granted and do only what they ask.\n\n" +
         in.behavior->text + "\n\nThis run's receipt will be written to " + in.receiptPath + ".";
}

std::string defaultPacket(const WakePacketInput& in) {
  return WakePacket::render(*in.mod, *in.behavior, in.runID, in.now, in.since, in.timeZone, in.receiptPath);
}

}  // namespace

std::string_view ModFiredBys::rawValue(ModFiredBy f) {
  switch (f) {
    case ModFiredBy::trigger: return "trigger";
    case ModFiredBy::catchUp: return "catch-up";
    case ModFiredBy::heldRelease: return "held-release";
    case ModFiredBy::event: return "event";
  }
  return "trigger";
}

std::optional<ModFiredBy> ModFiredBys::fromRaw(std::string_view raw) {
  for (auto f : {ModFiredBy::trigger, ModFiredBy::catchUp, ModFiredBy::heldRelease, ModFiredBy::event})
    if (rawValue(f) == raw) return f;
  return std::nullopt;
}

bool ModWakeGate::isRealWake() const {
  if (!sensor) return true;
  if (sensor->screenLockedOrAsleep()) return false;
  const auto idle = sensor->secondsIdle();
  return idle && *idle <= presenceWindow;
}

ModScheduler::ModScheduler(Options options) : o_(std::move(options)) {
  if (o_.wakeSensor) wake_ = ModWakeGate{o_.wakeSensor};
  thread_ = std::thread([this] { worker(); });
}

ModScheduler::~ModScheduler() { close(); }

void ModScheduler::close() {
  {
    std::lock_guard<std::mutex> hold(queueLock_);
    if (closing_ && !thread_.joinable()) return;
    closing_ = true;
    stopping_ = true;
    queue_.clear();
  }
  queueWake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void ModScheduler::worker() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> hold(queueLock_);
      queueWake_.wait(hold, [&] { return closing_ || !queue_.empty(); });
      if (closing_) {
        busy_ = false;
        queueWake_.notify_all();
        return;
      }
      job = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
    }
    try {
      job();
    } catch (...) {
      // A run never takes the queue down; execute banks its own failures.
    }
    {
      std::lock_guard<std::mutex> hold(queueLock_);
      busy_ = false;
    }
    queueWake_.notify_all();
  }
}

bool ModScheduler::waitIdle(double seconds) const {
  std::unique_lock<std::mutex> hold(queueLock_);
  return queueWake_.wait_for(hold, std::chrono::duration<double>(seconds),
                             [&] { return closing_ || (queue_.empty() && !busy_); });
}

engine::Instant ModScheduler::now() const {
  if (o_.clock) return o_.clock();
  return engine::Instant(
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
}

std::string ModScheduler::zone() const { return o_.zoneId.empty() ? engine::SystemTimeZone::currentId() : o_.zoneId; }

bool ModScheduler::isRealWake() const { return !wake_ || wake_->isRealWake(); }

std::string ModScheduler::stamp(engine::Instant at) {
  return engine::DateFormat::format(std::floor(at.seconds), "yyyyMMdd'T'HHmmss'Z'", "UTC");
}

// ---- arming ----

std::vector<ModLaneID> ModScheduler::arm() {
  if (!cutShortBanked_.exchange(true)) bankRunsCutShort();
  const auto t = now();
  const auto z = zone();
  // What event lanes owed when the daemon last stopped; empty after the first arming.
  auto remembered = rememberedAtStart();
  std::vector<ModLaneID> catchUps, eventLanes, forgotten;
  std::vector<std::pair<ModLaneID, std::string>> restored;
  {
    std::lock_guard<std::mutex> hold(lock_);
    std::map<ModLaneID, Lane> next;
    for (const auto& l : o_.registry->triggered()) {
      const auto id = l.id();
      Lane lane;
      if (auto it = lanes_.find(id); it != lanes_.end()) lane = it->second;
      const bool neverArmed = !lane.armedTrigger.has_value();
      if (lane.armedTrigger != l.behavior.trigger) {
        lane.nextCron.reset();
        lane.eventCoalesced = false;
        lane.heldForWake = false;
        lane.armedTrigger = l.behavior.trigger;
      }
      if (l.behavior.trigger.event()) {
        lane.nextCron.reset();
        eventLanes.push_back(id);
        if (auto m = remembered.find(id); neverArmed && m != remembered.end()) {
          const auto& memo = m->second;
          if (memo.trigger == l.behavior.trigger.line()) {
            lane.heldForWake = memo.heldForWake;
            lane.eventCoalesced = memo.eventCoalesced;
            if (!lane.lastEventFire) lane.lastEventFire = memo.lastEventFire;
            std::string owed = memo.heldForWake && memo.eventCoalesced ? "a fire held for a real wake and an event "
                                                                         "batch coalesced inside its min-gap"
                               : memo.heldForWake ? "a fire held for a real wake"
                               : memo.eventCoalesced ? "an event batch coalesced inside its min-gap"
                                                     : "";
            if (!owed.empty()) restored.emplace_back(id, std::move(owed));
            remembered.erase(m);  // what is left owes nothing and is forgotten below
          }
        }
      } else if (const auto* cron = l.behavior.trigger.cron(); cron && !lane.nextCron) {
        if (neverArmed) {
          auto last = o_.registry->lastSuccessfulRun(id);
          if (!last) last = o_.registry->lastRunOfAnyOutcome(id);
          if (last) {
            if (auto missed = cron->nextFire(*last, z); missed && *missed <= t) catchUps.push_back(id);
          }
        }
        lane.nextCron = cron->nextFire(t, z);
      }
      next[id] = lane;
    }
    lanes_ = std::move(next);
  }
  for (const auto& lane : restored)
    trace([&] {
      return lane.first.description() +
             " is an EVENT lane and this process has just armed it; it still owes what it owed " +
             "when the daemon last stopped: " + lane.second;
    });
  // Memos of lanes that are gone, or that match no lane's trigger any more, owe nothing.
  for (const auto& [id, memo] : remembered) forgotten.push_back(id);
  if (o_.laneMemory && !forgotten.empty()) {
    std::lock_guard<std::mutex> keep(memoryLock_);
    for (const auto& id : forgotten) {
      try {
        engine::StoreLanes::tried(modMemoryLane, [&] { o_.laneMemory->forget(id); });
        saved_.erase(id);
      } catch (const std::exception& e) {
        trace([&] { return "PERSIST FAILED \xE2\x80\x94 forgetting " + id.description() + ": " + e.what(); });
      }
    }
  }
  remember(eventLanes);
  std::vector<ModLaneID> fired;
  for (const auto& id : catchUps) {
    trace([&] {
      return "catch-up \xE2\x80\x94 " + id.description() + " was past due at wake; firing ONCE (never a backfill queue)";
    });
    if (!isRealWake()) {
      holdForWake(id, "catch-up");
      continue;
    }
    admit(Fire{id, "catch-up", ModFiredBy::catchUp});
    fired.push_back(id);
  }
  return fired;
}

// ---- tick, events, the wake gate ----

void ModScheduler::holdForWake(const ModLaneID& id, const std::string& why) {
  bool was;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto& lane = lanes_[id];
    was = lane.heldForWake;
    lane.heldForWake = true;
  }
  if (was) return;
  remember({id});
  trace([&] {
    return id.description() + " \xE2\x80\x94 HELD, not spawned (" + why +
           "). This is not a real wake: the display is off or locked, or nobody has touched the machine in 300s. A "
           "maintenance wake is not morning (m:829) \xE2\x80\x94 the machine re-sleeps under the run and the wall "
           "guard kills it half an hour later. It shows as `holding` in `quorvan-ctl mods` until the next tick that "
           "finds a human here releases it as ONE run.";
  });
}

void ModScheduler::offer(const Fire& f) {
  if (!isRealWake()) {
    holdForWake(f.lane, f.why);
    return;
  }
  admit(f);
}

bool ModScheduler::fire(const ModLaneID& lane, const std::string& why, ModFiredBy firedBy) {
  if (!isRealWake()) {
    holdForWake(lane, why);
    return false;
  }
  admit(Fire{lane, why, firedBy});
  return true;
}

void ModScheduler::tick() {
  const auto t = now();
  const auto z = zone();
  bool anyHeld = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& [id, lane] : lanes_) anyHeld = anyHeld || lane.heldForWake;
  }
  const bool releasing = anyHeld && isRealWake();
  std::vector<Fire> due;
  std::vector<ModLaneID> released;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& l : o_.registry->triggered()) {
      const auto id = l.id();
      auto it = lanes_.find(id);
      if (it == lanes_.end()) continue;
      auto& lane = it->second;
      bool isDue = false;
      if (const auto* cron = l.behavior.trigger.cron()) {
        if (lane.nextCron && t >= *lane.nextCron) {
          due.push_back(Fire{id, "trigger", ModFiredBy::trigger});
          isDue = true;
          lane.nextCron = cron->nextFire(t, z);
        }
      } else if (const auto* ev = l.behavior.trigger.event()) {
        const double since = lane.lastEventFire ? t.seconds - lane.lastEventFire->seconds
                                                : std::numeric_limits<double>::infinity();
        if (lane.eventCoalesced && since >= ev->minGap) {
          lane.eventCoalesced = false;
          lane.lastEventFire = t;
          due.push_back(Fire{id, "the coalesced event batch", ModFiredBy::event});
          isDue = true;
        }
      }
      if (lane.heldForWake && releasing) {
        lane.heldForWake = false;
        if (!isDue) released.push_back(id);
      }
    }
  }
  {
    std::vector<ModLaneID> touched = released;
    for (const auto& f : due) touched.push_back(f.lane);
    remember(touched);
  }
  for (const auto& f : due) offer(f);
  for (const auto& id : released) {
    trace([&] {
      return id.description() +
             " \xE2\x80\x94 releasing the fire the wake gate held: the display is up and somebody is here. However "
             "many maintenance wakes passed, this is ONE run (m:829).";
    });
    offer(Fire{id, "held for a real wake", ModFiredBy::heldRelease});
  }
}

void ModScheduler::event(engine::ModEvent e) {
  const auto t = now();
  std::vector<ModLaneID> collected, matching;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& l : o_.registry->triggered()) {
      const auto* ev = l.behavior.trigger.event();
      if (!ev || ev->event != e) continue;
      matching.push_back(l.id());
      auto& lane = lanes_[l.id()];
      const double since =
          lane.lastEventFire ? t.seconds - lane.lastEventFire->seconds : std::numeric_limits<double>::infinity();
      if (since >= ev->minGap) {
        lane.lastEventFire = t;
        collected.push_back(l.id());
      } else {
        lane.eventCoalesced = true;
      }
    }
  }
  remember(matching);
  const std::string why = "on " + std::string(engine::ModEvents::rawValue(e));
  for (const auto& id : collected) offer(Fire{id, why, ModFiredBy::event});
}

std::map<ModLaneID, ModLaneMemo> ModScheduler::rememberedAtStart() {
  std::lock_guard<std::mutex> keep(memoryLock_);
  if (!o_.laneMemory || memoryLoaded_) return {};
  memoryLoaded_ = true;
  try {
    saved_ = o_.laneMemory->load();
  } catch (const std::exception& e) {
    trace([&] { return std::string("lane memory unreadable; event lanes start owing nothing: ") + e.what(); });
    saved_.clear();
  }
  return saved_;
}

void ModScheduler::remember(const std::vector<ModLaneID>& ids) {
  if (!o_.laneMemory || ids.empty()) return;
  std::lock_guard<std::mutex> keep(memoryLock_);
  std::vector<std::pair<ModLaneID, ModLaneMemo>> changed;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& id : ids) {
      auto it = lanes_.find(id);
      if (it == lanes_.end() || !it->second.armedTrigger || !it->second.armedTrigger->event()) continue;
      const auto& lane = it->second;
      ModLaneMemo memo{lane.armedTrigger->line(), lane.heldForWake, lane.eventCoalesced, lane.lastEventFire};
      const auto s = saved_.find(id);
      // Unchanged, or a lane that never owed anything: nothing to write.
      if (s != saved_.end() ? s->second == memo : memo == ModLaneMemo{memo.trigger}) continue;
      changed.emplace_back(id, std::move(memo));
    }
  }
  for (const auto& entry : changed) {
    // Plain names: clang before 16 cannot capture a binding.
    const auto& lane = entry.first;
    const auto& memo = entry.second;
    try {
      engine::StoreLanes::tried(modMemoryLane, [&] { o_.laneMemory->save(lane, memo); });
      saved_[lane] = memo;
    } catch (const std::exception& e) {
      trace([&] { return "PERSIST FAILED \xE2\x80\x94 what " + lane.description() + " owes: " + e.what(); });
    }
  }
}

// ---- admission and drain ----

void ModScheduler::admit(const Fire& f) {
  std::optional<ModLaneID> holder;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto& lane = lanes_[f.lane];
    if (auto it = runningByMod_.find(f.lane.mod); it != runningByMod_.end()) {
      holder = it->second;
      if (!lane.pending) {
        lane.pendingSince = now();
        lane.pendingFiredBy = f.firedBy;
      } else if ((f.firedBy == ModFiredBy::event || f.firedBy == ModFiredBy::heldRelease) &&
                 (lane.pendingFiredBy == ModFiredBy::trigger || lane.pendingFiredBy == ModFiredBy::catchUp)) {
        // An event owed is never skipped with a schedule's slot.
        lane.pendingFiredBy = f.firedBy;
      }
      lane.pending = true;
    } else {
      lane.running = true;
      lane.spawned = false;
      lane.pending = false;
      lane.pendingSince.reset();
      runningByMod_[f.lane.mod] = f.lane;
    }
  }
  if (holder) {
    trace([&] {
      return *holder == f.lane ? f.lane.description() +
                                     " \xE2\x80\x94 a run is already live; parked in this behavior's one pending slot"
                               : f.lane.description() + " \xE2\x80\x94 the sibling " + holder->description() +
                                     " is running; parked in this behavior's one pending slot";
    });
    return;
  }
  dispatch(f);
}

void ModScheduler::dispatch(const Fire& f) {
  {
    std::lock_guard<std::mutex> hold(queueLock_);
    if (closing_) return;
    queue_.push_back([this, f] { drain(f.lane, f.why, f.firedBy); });
  }
  queueWake_.notify_all();
}

void ModScheduler::drain(ModLaneID id, std::string why, ModFiredBy firedBy, int runsBefore) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (auto it = lanes_.find(id); it != lanes_.end()) it->second.spawned = true;
  }
  int runs = runsBefore;
  for (;;) {
    if (!isRealWake()) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (auto it = lanes_.find(id); it != lanes_.end()) {
          it->second.running = false;
          it->second.spawned = false;
        }
        runningByMod_.erase(id.mod);
      }
      holdForWake(id, why + " \xE2\x80\x94 the machine went to sleep before this run could start");
      break;
    }
    execute(id, why, firedBy);
    bool more = false, skipped = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      auto& lane = lanes_[id];
      // A schedule's slot that came while the run was still going is skipped, not run
      // back to back: a run that outlasts its period runs at the next slot after it.
      if (lane.pending && (lane.pendingFiredBy == ModFiredBy::trigger || lane.pendingFiredBy == ModFiredBy::catchUp)) {
        lane.pending = false;
        lane.pendingSince.reset();
        lane.pendingFiredBy.reset();
        skipped = true;
      }
      if (lane.pending) {
        lane.pending = false;
        lane.pendingSince.reset();
        if (lane.pendingFiredBy) firedBy = *lane.pendingFiredBy;
        lane.pendingFiredBy.reset();
        more = true;
      } else {
        lane.running = false;
        lane.spawned = false;
        runningByMod_.erase(id.mod);
      }
    }
    if (skipped)
      trace([&] {
        return id.description() + " \xE2\x80\x94 its schedule came due while it was running; that slot is skipped, "
                                  "and it runs at its next one";
      });
    if (!more) break;
    if (++runs >= drainCeiling) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        auto& lane = lanes_[id];
        lane.running = false;
        lane.spawned = false;
        if (!lane.pending) {
          lane.pendingSince = now();
          lane.pendingFiredBy = firedBy;
        }
        lane.pending = true;
        runningByMod_.erase(id.mod);
      }
      trace([&] {
        return id.description() +
               " \xE2\x80\x94 8 back-to-back runs in one drain; yielding the machine's run queue. Its pending slot "
               "stays set: a parked sibling goes next, then the next tick or fire resumes this one.";
      });
      break;
    }
    why = "pending";
    // Another mod's run waiting in the queue goes before this lane's next: the lane keeps
    // its mod, and continues from the back of the queue.
    bool yielded = false;
    {
      std::lock_guard<std::mutex> hold(queueLock_);
      if (!queue_.empty() && !closing_) {
        queue_.push_back([this, id, firedBy, runs] { drain(id, "pending", firedBy, runs); });
        yielded = true;
      }
    }
    if (yielded) {
      queueWake_.notify_all();
      return;
    }
  }
  startParkedSibling(id.mod, id);
}

void ModScheduler::startParkedSibling(const std::string& mod, const ModLaneID& excluding) {
  std::optional<Fire> start;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (runningByMod_.count(mod)) return;
    const double distantPast = -std::numeric_limits<double>::infinity();
    const ModLaneID* best = nullptr;
    double bestAt = 0;
    for (const auto& [id, lane] : lanes_) {
      if (id.mod != mod || id == excluding || !lane.pending || lane.running) continue;
      const double at = lane.pendingSince ? lane.pendingSince->seconds : distantPast;
      if (!best || at < bestAt || (at == bestAt && id < *best)) {
        best = &id;
        bestAt = at;
      }
    }
    if (!best) return;
    auto& lane = lanes_[*best];
    start = Fire{*best, "parked behind a sibling", lane.pendingFiredBy.value_or(ModFiredBy::trigger)};
    lane.running = true;
    lane.spawned = false;
    lane.pending = false;
    lane.pendingSince.reset();
    lane.pendingFiredBy.reset();
    runningByMod_[mod] = *best;
  }
  trace([&] {
    return start->lane.description() +
           " \xE2\x80\x94 the mod is free; starting the behavior that has waited longest behind its siblings";
  });
  dispatch(*start);
}

// ---- lane queries ----

ModLaneState ModScheduler::laneState(const ModLaneID& id) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = lanes_.find(id);
  if (it == lanes_.end()) return ModLaneState::idle;
  const auto& l = it->second;
  if (l.running) return l.spawned ? ModLaneState::running : ModLaneState::queued;
  if (l.heldForWake) return ModLaneState::holding;
  if (l.pending) return ModLaneState::parked;
  return ModLaneState::idle;
}

bool ModScheduler::isRunning(const ModLaneID& id) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = lanes_.find(id);
  return it != lanes_.end() && it->second.running;
}

bool ModScheduler::hasPending(const ModLaneID& id) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = lanes_.find(id);
  return it != lanes_.end() && it->second.pending;
}

bool ModScheduler::isAppBusy(const std::string& mod) const {
  std::lock_guard<std::mutex> hold(lock_);
  return runningByMod_.count(mod) > 0;
}

std::optional<engine::Instant> ModScheduler::nextCron(const ModLaneID& id) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = lanes_.find(id);
  return it == lanes_.end() ? std::nullopt : it->second.nextCron;
}

// ---- execution ----

void ModScheduler::execute(const ModLaneID& id, const std::string& why, ModFiredBy firedBy) {
  const auto startedAt = now();
  const auto found = o_.registry->lane(id);
  if (!found) return;
  const InstalledMod& mod = found->mod();
  const ModBehavior& behavior = found->behavior;
  const std::string triggerLine = behavior.trigger.line();
  std::optional<std::string> runID;

  auto bank = [&](ModRunOutcome outcome, const std::string& detail, std::optional<std::int64_t> exit,
                  std::optional<std::int64_t> turns, std::optional<std::string> receipt,
                  std::optional<std::string> report, std::optional<std::int64_t> mutations) {
    const auto endedAt = now();
    o_.registry->recordRun(id, ModLastRun{endedAt, outcome, detail, receipt});
    if (report) report = ModResultBounds::keptReport(std::move(*report));
    ModRunRow row{mod.slug, behavior.name, mod.scope, triggerLine, startedAt, endedAt, exit, turns,
                  std::string(ModRunOutcomes::rawValue(outcome)), receipt, report, mutations,
                  std::string(ModFiredBys::rawValue(firedBy)), detail};
    try {
      if (o_.runLog) o_.runLog->recordRun(row);
    } catch (const std::exception& e) {
      trace([&] { return "RECEIPT NOT BANKED \xE2\x80\x94 " + id.description() + ": " + e.what(); });
    }
    trace([&] {
      return id.description() + " run " + std::string(ModRunOutcomes::rawValue(outcome)) +
             (outcome == ModRunOutcome::ok ? "" : std::string(flagMark)) + " (" + why + ")" + std::string(dash) +
             detail;
    });
    if (runID && o_.harnessRouting) o_.harnessRouting->reap(*runID);
  };

  // Tool grant.
  auto grantOrRefusal = ModToolGrant::validate(behavior.tools);
  if (auto* refusal = std::get_if<ModToolGrant::Refusal>(&grantOrRefusal)) {
    bank(ModRunOutcome::refusedTools, refusal->reason(), {}, {}, {}, {}, {});
    return;
  }
  const auto grant = std::get<std::vector<std::string>>(grantOrRefusal);

  // Routing.
  const auto availability = o_.harnessRouting ? o_.harnessRouting->availability()
                                              : ModHarnessAvailability{{}, HarnessPlans::conformerIDs()};
  std::vector<std::string> connected(availability.connected.begin(), availability.connected.end());
  const std::string routingLine = "routing " + mod.harness.token() + "; connected: " +
                                  (connected.empty() ? std::string("none") : text::joined(connected, ", ")) +
                                  "; this build can spawn: " + text::joined(availability.conformers, ", ");
  const auto resolution = availability.resolve(mod.harness);
  using R = ModHarnessResolution::Case;
  if (resolution.kind == R::notConnected) {
    const auto& h = resolution.runner;
    bank(ModRunOutcome::skippedNoHarness,
         h + " was connected when this mod was saved and is not connected now \xE2\x80\x94 the run is SKIPPED, not "
             "failed: nothing was spawned and nothing is wrong. Reconnect " +
             h + " in Settings \xE2\x86\x92 Connected Apps, or change the mod's `harness:` line. " + routingLine,
         {}, {}, {}, {}, {});
    return;
  }
  if (resolution.kind == R::noConformer) {
    bank(ModRunOutcome::skippedNoHarness,
         ModRoutingRefusal::noConformer(resolution.runner, resolution.connected, availability.routable()) +
             std::string(dash) + routingLine,
         {}, {}, {}, {}, {});
    return;
  }
  if (resolution.kind == R::noRunner) {
    bank(ModRunOutcome::skippedNoHarness,
         ModRoutingRefusal::noRunner(ModRouting::anyToken) + std::string(dash) + routingLine, {}, {}, {}, {}, {});
    return;
  }
  const auto harness = ModHarnesses::fromRaw(resolution.runner);
  if (!harness) {
    bank(ModRunOutcome::skippedNoHarness,
         "routed to " + resolution.runner + ", which this build has no conformer for. " + routingLine, {}, {}, {}, {},
         {});
    return;
  }
  const std::string token(ModHarnesses::rawValue(*harness));

  // The run's identity and receipt.
  const std::string thisRun = engine::Uuid::make();
  const std::string receiptPath = mod.runsDirectory() + "/" + stamp(startedAt) + "-" + behavior.name + "-" + thisRun +
                                  ".json";

  // Wake prompt.
  WakePacketInput input{&mod, &behavior, thisRun, startedAt, o_.registry->lastSuccessfulRun(id), zone(), receiptPath};
  std::string packet;
  try {
    packet = o_.packet ? o_.packet(input) : defaultPacket(input);
  } catch (const std::exception&) {
    packet = plainPacket(input);
  }

  // MCP configuration. A server named without a folder (none was found beside the
  // daemon) is looked up the way the agent tools are, since the agents need its path.
  const auto environment = o_.environment ? o_.environment() : ModSpawnPlan::processEnvironment();
  std::string serverBinary = o_.mcpServerBinary;
  if (!serverBinary.empty() && serverBinary[0] != '/')
    if (auto onPath = ModSpawnPlan::resolve(serverBinary, environment, ModSpawnPlan::isExecutableFile,
                                            engine::UserFolders::current().home))
      serverBinary = *onPath;
  const std::string mcpPath = o_.modsRootPath + "/" + std::string(mcpConfigFile);
  // The agent runs without the daemon's runtime folder (the session bus lives there),
  // and nothing it is handed names it: Quorvan's own server finds the gateway where a
  // program without a runtime folder looks, under the temporary folder, where the
  // daemon serves it too.
  const std::string runtimeFolder;
  if (!o_.runsBlocked.empty()) {
    // Its server would find no gateway there: the run would spend its agent's turns on
    // "isn't running". Said once per fire instead, in the words health gives.
    bank(ModRunOutcome::failed, "mods cannot run: " + o_.runsBlocked, {}, {}, {}, {}, {});
    return;
  }
  try {
    o_.modFiles->write(std::string(mcpConfigFile), ModSpawnPlan::mcpConfig(serverBinary, runtimeFolder));
  } catch (const std::exception& e) {
    bank(ModRunOutcome::failed, "could not generate the MCP config at " + mcpPath + ": " + e.what(), {}, {}, {}, {},
         {});
    return;
  }

  // Plan.
  runID = thisRun;
  std::unique_ptr<HarnessPlan> plan;
  try {
    plan = o_.harnessRouting->plan(*harness, thisRun);
  } catch (const std::exception& e) {
    bank(ModRunOutcome::failed, "the " + token + " runner could not be prepared for this run: " + e.what(), {}, {}, {},
         {}, {});
    return;
  }

  // Command.
  std::optional<std::string> command;
  if (o_.resolveCommand) {
    command = o_.resolveCommand(*plan);
  } else {
    command = ModSpawnPlan::resolve(plan->command(), environment, ModSpawnPlan::isExecutableFile,
                                    engine::UserFolders::current().home);
  }
  if (!command) {
    bank(ModRunOutcome::binaryNotFound,
         "could not find the `" + plan->command() + "` binary on PATH or in " +
             text::joined(ModSpawnPlan::binarySearchPath(), ", ") +
             " \xE2\x80\x94 the daemon runs as a user service, whose PATH is not your shell's. Install it, or put it "
             "somewhere on that list.",
         {}, {}, {}, {}, {});
    return;
  }

  // Spawn.
  std::optional<ModSpawn> spawn;
  try {
    spawn = plan->build(packet, grant, HarnessMCP{serverBinary, mcpPath, runtimeFolder}, ModHarnessArgs::argv(mod.harnessArgs),
                        environment, *command);
  } catch (const HarnessConsentRefusal& r) {
    bank(ModRunOutcome::skippedNoHarnessConsent, r.reason, {}, {}, {}, {}, {});
    return;
  } catch (const std::exception& e) {
    bank(ModRunOutcome::failed, std::string("the wake spawn was refused before launch: ") + e.what(), {}, {}, {}, {},
         {});
    return;
  }

  // The sandbox. A grant of every memory tool gains nothing from one that the cage does
  // not give; any narrower grant holds only while the agent has no other way to Quorvan.
  bool unsandboxed = false;
  if (o_.sandbox) {
    if (o_.sandbox->trouble().empty()) {
      // What the mod says it reads, judged again as the place each path names now: a
      // compiled mod changed by hand, or a link changed since it was compiled, is
      // refused in words before anything starts.
      const auto given = o_.sandbox->givenReads(mod.reads);
      if (!given.refused.empty()) {
        bank(ModRunOutcome::failed, "not started: " + text::joined(given.refused, "; "), {}, {}, {}, {}, {});
        return;
      }
      try {
        spawn = o_.sandbox->confine(*spawn, mod.slug, thisRun, mod.reads);
      } catch (const ModSpawnFailed& e) {
        // A place changed between that judgement and its bind.
        bank(ModRunOutcome::failed, e.what(), {}, {}, {}, {}, {});
        return;
      }
    } else if (mod.unsandboxed || ModToolGrant::grantsEverything(grant)) {
      unsandboxed = true;
      // Where the kernel scopes them, even an agent without a sandbox can signal no
      // process outside its own run: it cannot stop or kill the daemon that keeps it.
      if (o_.sandbox->scoped()) spawn->scoped = true;
    } else {
      bank(ModRunOutcome::failed,
           "not started: its agent must run in a sandbox, and none can be made on this computer (" +
               o_.sandbox->trouble() +
               "). Its tools: line grants less than every memory tool, which holds only while the agent has no other "
               "way to Quorvan; to let it run without a sandbox all the same, add the line sandbox: off to its "
               "data.md",
           {}, {}, {}, {}, {});
      return;
    }
  }

  // The marker that tells the next daemon this run was under way, should this one end
  // before the outcome is banked.
  keepRunsFolder(mod.slug);
  const std::string marker = runningMarker(mod.slug, thisRun);
  bool marked = false;
  {
    nlohmann::json m{{"mod", mod.slug},       {"behavior", behavior.name},
                     {"scope", mod.scope},    {"trigger", triggerLine},
                     {"run_id", thisRun},     {"started_at", startedAt.seconds},
                     {"receipt", receiptPath}, {"fired_by", std::string(ModFiredBys::rawValue(firedBy))}};
    try {
      o_.modFiles->write(marker, m.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
      marked = true;
    } catch (const std::exception& e) {
      trace([&] { return "RUN MARKER NOT WRITTEN \xE2\x80\x94 " + marker + ": " + e.what(); });
    }
  }
  auto unmark = [&] {
    if (marked) removeRunningMarker(marker);
  };

  // Run, with the circuit breaker on the run's own mutations. The cage holds every
  // session of the run to its grant and counts each mutation before it is made; the
  // heartbeat counts the changes made through the run's sessions, behind it. A change
  // made by no run while this one is open (the user's own, or a program outside every
  // run) is named beside the run's, never charged to it.
  const std::int64_t noRunBaseline = o_.meter ? o_.meter->mutationsBy("") : 0;
  auto counted = [&] { return o_.meter ? o_.meter->mutationsBy(thisRun) : 0; };
  auto byNoRun = [&] { return o_.meter ? o_.meter->mutationsBy("") - noRunBaseline : 0; };
  const std::int64_t ceiling = behavior.maxMutations;
  if (o_.cage) {
    std::set<std::string> bare;
    for (const auto& g : grant) bare.insert(ModToolGrant::bareName(g));
    o_.cage->open(thisRun, std::move(bare), ceiling, behavior.name, unsandboxed);
  }
  struct CageClose {
    ModRunCage* cage;
    const std::string& run;
    ~CageClose() {
      if (cage) cage->close(run);
    }
  } cageClose{o_.cage.get(), thisRun};
  auto rooted = [&](int keeper) {
    if (o_.cage) o_.cage->root(thisRun, static_cast<pid_t>(keeper));
  };
  ModRunResult result;
  try {
    result = o_.runner->runRooted(*spawn, [&]() -> ModRunVerdict {
      if (stopping_) return ModRunVerdict::killing("the daemon is stopping \xE2\x80\x94 the run was ended with it");
      const auto n = counted();
      if (n > ceiling)
        return ModRunVerdict::killing("the circuit breaker tripped \xE2\x80\x94 " + std::to_string(n) +
                                      " store mutations in one run, ceiling " + std::to_string(ceiling) + " (the \"" +
                                      behavior.name + "\" behavior's declared max-mutations)");
      return ModRunVerdict::proceed();
    }, rooted);
  } catch (const std::exception& e) {
    bank(ModRunOutcome::failed, std::string("the runner could not spawn: ") + e.what(), {}, {}, {}, {}, counted());
    unmark();
    return;
  }
  const auto mutations = counted();
  const auto noRunChanges = byNoRun();
  const auto verdict = plan->readVerdict(result);
  const auto caged = o_.cage ? o_.cage->tally(thisRun) : ModRunCage::Tally{};
  std::string refusals;
  for (const auto& [words, count] : caged.words)
    refusals += (refusals.empty() ? "" : "; ") + words + (count > 1 ? " (" + std::to_string(count) + " calls)" : "");

  // Receipt.
  bool banked = false;
  {
    nlohmann::json envelope;
    envelope["mod"] = mod.slug;
    envelope["behavior"] = behavior.name;
    envelope["run_id"] = thisRun;
    envelope["trigger"] = triggerLine;
    envelope["fired_by"] = std::string(ModFiredBys::rawValue(firedBy));
    envelope["started_at"] = startedAt.seconds;
    envelope["ended_at"] = now().seconds;
    envelope["exit"] = result.exit;
    if (result.signal) envelope["signal"] = *result.signal;
    envelope["mutations"] = mutations;
    envelope["changes_by_no_run"] = noRunChanges;
    envelope["killed_because"] = result.killedBecause.value_or("");
    if (result.keeperLost) envelope["keeper_lost"] = true;
    // Each stream is kept up to a bound as it stands escaped in the receipt (a flood of
    // control bytes escapes six bytes to one), with the bytes left out counted.
    auto bounded = [&](const char* field, const char* cutField, const std::string& text) {
      const auto kept = ModResultBounds::escapedPrefix(text, ModResultBounds::receiptField);
      envelope[field] = text.substr(0, kept);
      if (kept < text.size()) envelope[cutField] = text.size() - kept;
    };
    bounded("stderr", "stderr_bytes_not_kept", result.stderrText);
    bounded("runner_json", "runner_json_bytes_not_kept", result.stdoutText);
    if (!result.afterExitText.empty())
      bounded("printed_after_the_agent_exited", "printed_after_the_agent_exited_bytes_not_kept",
              result.afterExitText);
    if (o_.cage) {
      // What the run's own sessions did, as the cage counted it: each change it let
      // through before it was made, and each call it refused.
      envelope["mutations_by_the_run"] = caged.admittedMutations;
      envelope["refused_outside_grant"] = caged.refusedOutsideGrant;
      envelope["refused_at_ceiling"] = caged.refusedAtCeiling;
      envelope["refused_what_runs_later"] = caged.refusedLasting;
      envelope["refused_after_the_run"] = caged.refusedAfterRun;
      envelope["refusals"] = nlohmann::json::array();
      for (const auto& [words, count] : caged.words) envelope["refusals"].push_back({{"words", words}, {"calls", count}});
    }
    std::string text;
    try {
      text = envelope.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    } catch (...) {
      trace([&] { return "RECEIPT NOT BANKED \xE2\x80\x94 " + id.description() + ": the envelope would not serialize"; });
    }
    if (!text.empty()) {
      keepRunsFolder(mod.slug);
      try {
        o_.modFiles->write(receiptPath, text);
        banked = true;
        pruneReceipts(mod.slug);
      } catch (const std::exception& e) {
        trace([&] { return "RECEIPT NOT BANKED \xE2\x80\x94 " + receiptPath + ": " + e.what(); });
      }
    }
  }

  // Outcome.
  ModRunOutcome outcome;
  std::string detail;
  if (result.timedOut) {
    outcome = ModRunOutcome::timedOut;
    detail = result.killedBecause.value_or("the run outran its wall-clock ceiling");
  } else if (result.killedBecause) {
    outcome = ModRunOutcome::circuitBroken;
    detail = *result.killedBecause;
  } else if (result.keeperLost) {
    outcome = ModRunOutcome::failed;
    detail = "the run's keeper was killed before the run ended (by the agent or something else on this computer); "
             "every process of the run was ended with it \xE2\x80\x94 banked as failed, NOT retried";
  } else if (caged.refusedAtCeiling > 0) {
    // Held, not broken: nothing past the ceiling was made, so the run does not read as
    // one that changed too much.
    outcome = ModRunOutcome::failed;
    detail = "held at its ceiling \xE2\x80\x94 the run made " + std::to_string(caged.admittedMutations) +
             " store change(s), the \"" + behavior.name + "\" behavior's max-mutations (" + std::to_string(ceiling) +
             "), and its " + std::to_string(caged.refusedAtCeiling) +
             " further change(s) were refused before they were made; banked as failed, NOT retried";
  } else if (caged.refusedLasting > 0) {
    // A mod, a rule, a rules module or a shortcut filed by a run would run later with
    // more than its grant: whatever the behavior says, it may not.
    outcome = ModRunOutcome::failed;
    detail = "the agent tried to create or change a mod, a rule, a rules module or a shortcut \xE2\x80\x94 " +
             std::to_string(caged.refusedLasting) +
             " call(s) refused before anything was done (a mod run may file none of them); banked as failed, NOT "
             "retried";
  } else if (caged.refusedOutsideGrant > 0) {
    // The agent's own tool offers it only the granted tools, so a call of another came
    // from around that configuration (a server it started itself): whatever its answer
    // says, it did not keep to its instructions.
    outcome = ModRunOutcome::failed;
    detail = "the agent called tools this run was not granted \xE2\x80\x94 " +
             std::to_string(caged.refusedOutsideGrant) +
             " call(s) refused before anything was done; banked as failed, NOT retried";
  } else if (verdict.hitMaxTurns) {
    outcome = ModRunOutcome::maxTurns;
    detail = "hit the 40-turn cap \xE2\x80\x94 banked and marked failed, NOT retried; the next trigger fires normally";
  } else if (verdict.isError && verdict.isAuthFailure) {
    outcome = ModRunOutcome::authFailure;
    detail = "the harness could not authenticate \xE2\x80\x94 this needs a human: " + first200(verdict.text);
  } else if (result.signal) {
    outcome = ModRunOutcome::failed;
    detail = "the agent was killed by " + signalName(*result.signal) +
             " \xE2\x80\x94 it crashed or something outside the run ended it; banked, NOT retried: " +
             lastWords(verdict.text, result);
  } else if (result.exit != 0 || verdict.isError) {
    outcome = ModRunOutcome::failed;
    detail = "exit " + std::to_string(result.exit) + " \xE2\x80\x94 banked, NOT retried: " + lastWords(verdict.text, result);
  } else if (verdict.unreadable && result.stdoutCut > 0) {
    outcome = ModRunOutcome::failed;
    detail = "exit 0, but the agent's output was too large: its final result did not fit in the " +
             std::to_string(LiveModRunner::defaultResultCap >> 20) +
             " MiB Quorvan keeps of it, so nothing says the run did its work \xE2\x80\x94 banked as failed, NOT "
             "retried (" + std::to_string(result.stdoutCut) + " bytes of output left out)";
  } else if (verdict.unreadable) {
    outcome = ModRunOutcome::failed;
    detail = "exit 0, but the agent's output is not the JSON its tool reports in, so nothing says the run did its "
             "work \xE2\x80\x94 banked as failed, NOT retried; the output begins: " +
             first200(result.stdoutText.empty() ? std::string("(nothing)") : result.stdoutText);
  } else {
    outcome = ModRunOutcome::ok;
    detail = verdict.turns ? std::to_string(*verdict.turns) + " turns" : "complete";
  }
  if (!refusals.empty()) detail += std::string(dash) + "refused: " + refusals;
  if (noRunChanges > 0)
    detail += std::string(dash) + std::to_string(noRunChanges) +
              " store change(s) made while the run was open came through no mod run's session (yours, or a program "
              "outside every run) and are not counted against it";
  if (unsandboxed)
    detail += std::string(dash) + "ran WITHOUT a sandbox" +
              (mod.unsandboxed ? " (its data.md says sandbox: off)" : " (its tools: line grants every memory tool)") +
              ": " + o_.sandbox->trouble();
  if (!result.afterExitText.empty())
    detail += std::string(dash) + "what the run's leftover processes printed after the agent exited is kept in the "
              "receipt, not read as its answer";
  // The ledger, as the receipt, charges the run only the changes its own sessions made.
  bank(outcome, detail, result.exit, verdict.turns, banked ? std::optional(receiptPath) : std::nullopt, verdict.report,
       mutations);
  unmark();
}

std::string ModScheduler::runningMarker(const std::string& slug, const std::string& runID) {
  return slug + "/runs/.running-" + runID + ".json";
}

void ModScheduler::bankRunsCutShort() {
  if (o_.modsRootPath.empty()) return;
  static constexpr std::string_view prefix = ".running-";
  std::vector<std::pair<std::string, std::string>> found;  // (relative path, text)
  // Walked without following links, as the receipts' pruning is.
  int root = ::open(o_.modsRootPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root < 0) return;
  DIR* mods = ::fdopendir(root);
  if (!mods) {
    ::close(root);
    return;
  }
  while (auto* m = ::readdir(mods)) {
    const std::string slug = m->d_name;
    if (slug.empty() || slug[0] == '.') continue;
    const int modFd = ::openat(::dirfd(mods), slug.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (modFd < 0) continue;
    const int runsFd = ::openat(modFd, "runs", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(modFd);
    if (runsFd < 0) continue;
    DIR* runs = ::fdopendir(runsFd);
    if (!runs) {
      ::close(runsFd);
      continue;
    }
    while (auto* e = ::readdir(runs)) {
      const std::string name = e->d_name;
      if (name.rfind(prefix, 0) != 0 || name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
      std::string text;
      if (const int fd = ::openat(::dirfd(runs), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
        char buf[4096];
        for (ssize_t n; text.size() < (64u << 10) && (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, n);
        ::close(fd);
      }
      found.emplace_back(slug + "/runs/" + name, std::move(text));
    }
    ::closedir(runs);
  }
  ::closedir(mods);

  for (const auto& [path, text] : found) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) j = nlohmann::json::object();
    auto str = [&](const char* key, std::string fallback) {
      auto it = j.find(key);
      return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
    };
    const auto slug = path.substr(0, path.find('/'));
    ModRunRow row;
    row.mod = str("mod", slug);
    row.behavior = str("behavior", "");
    row.scope = str("scope", "");
    row.trigger = str("trigger", "");
    const auto started = j.find("started_at");
    row.startedAt = engine::Instant(started != j.end() && started->is_number() ? started->get<double>() : now().seconds);
    row.endedAt = std::max(row.startedAt, now());
    row.outcome = std::string(ModRunOutcomes::rawValue(ModRunOutcome::failed));
    row.firedBy = str("fired_by", std::string(ModFiredBys::rawValue(ModFiredBy::trigger)));
    row.detail = "the run was cut short: the daemon ended while it ran (it crashed, was killed, or the computer went "
                 "down), so nothing says how far the agent got \xE2\x80\x94 banked as failed, NOT retried";
    bool recorded = !o_.runLog;
    try {
      if (o_.runLog) {
        o_.runLog->recordRun(row);
        recorded = true;
      }
    } catch (const std::exception& e) {
      trace([&] { return "RECEIPT NOT BANKED \xE2\x80\x94 " + row.mod + "/" + row.behavior + " (cut short): " + e.what(); });
    }
    if (!recorded) continue;  // tried again at the next daemon start
    trace([&] { return row.mod + "/" + row.behavior + " run failed" + std::string(flagMark) + " (cut short)" +
                       std::string(dash) + *row.detail; });
    removeRunningMarker(path);
  }
}

void ModScheduler::removeRunningMarker(const std::string& marker) const {
  // The compiled-file store removes only the compiled Markdown it owns; the marker sits
  // on disk under the mods root, reached without following links.
  std::string failure;
  try {
    o_.modFiles->remove(marker);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!o_.modsRootPath.empty()) {
    failure.clear();
    const auto slash = marker.rfind('/');
    int fd = ::open(o_.modsRootPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    std::size_t start = 0;
    while (fd >= 0 && start < slash) {
      const auto end = marker.find('/', start);
      const auto piece = marker.substr(start, end - start);
      const int next = ::openat(fd, piece.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      ::close(fd);
      fd = next;
      start = end + 1;
    }
    if (fd < 0) {
      if (errno != ENOENT) failure = std::strerror(errno);
    } else {
      if (::unlinkat(fd, marker.c_str() + slash + 1, 0) != 0 && errno != ENOENT) failure = std::strerror(errno);
      ::close(fd);
    }
  }
  if (!failure.empty())
    trace([&] { return "RUN MARKER NOT REMOVED \xE2\x80\x94 " + marker + ": " + failure; });
}

void ModScheduler::keepRunsFolder(const std::string& slug) const {
  if (o_.modsRootPath.empty() || slug.empty() || slug.find('/') != std::string::npos || slug[0] == '.') return;
  const int root = ::open(o_.modsRootPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root < 0) return;
  const int mod = ::openat(root, slug.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  ::close(root);
  if (mod < 0) return;
  struct stat st {};
  if (::fstatat(mod, "runs", &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
    char target[512] = {};
    const auto n = S_ISLNK(st.st_mode) ? ::readlinkat(mod, "runs", target, sizeof target - 1) : -1;
    const std::string was = n > 0 ? "a link to " + std::string(target, static_cast<std::size_t>(n)) : "not a folder";
    if (::unlinkat(mod, "runs", 0) == 0)
      trace([&] { return "RECEIPTS FOLDER REPLACED \xE2\x80\x94 " + slug + "/runs was " + was + "; removed, the next receipt is banked in a folder of its own"; });
    else
      trace([&] { return "RECEIPTS FOLDER NOT REPLACED \xE2\x80\x94 " + slug + "/runs is " + was + ": " + std::strerror(errno); });
  }
  ::close(mod);
}

void ModScheduler::pruneReceipts(const std::string& slug) const {
  if (o_.modsRootPath.empty() || o_.receiptsKept == 0) return;
  // Walk down without following links: a link planted as the mod's or the runs folder
  // must not make this remove files elsewhere.
  int fd = ::open(o_.modsRootPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  for (const auto* piece : {slug.c_str(), "runs"}) {
    if (fd < 0) return;
    const int next = ::openat(fd, piece, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  if (fd < 0) return;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return;
  }
  std::vector<std::string> receipts;
  while (auto* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > 5 && n.compare(n.size() - 5, 5, ".json") == 0 && n[0] != '.') receipts.push_back(n);
  }
  // Names begin with the start stamp, so name order is age order.
  std::sort(receipts.begin(), receipts.end());
  std::size_t failures = 0;
  if (receipts.size() > o_.receiptsKept) {
    const auto drop = receipts.size() - o_.receiptsKept;
    for (std::size_t i = 0; i < drop; ++i)
      if (::unlinkat(::dirfd(d), receipts[i].c_str(), 0) != 0) ++failures;
  }
  ::closedir(d);
  if (failures)
    trace([&] {
      return "PRUNE FAILED \xE2\x80\x94 " + std::to_string(failures) + " old receipt(s) of " + slug +
             " could not be removed";
    });
}

}  // namespace quorvan::rules
