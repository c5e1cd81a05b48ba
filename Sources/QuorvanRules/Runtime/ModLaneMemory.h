// ModLaneMemory: what an event lane owes that must outlive the daemon. An event cannot be
// found again from the run ledger the way a cron lane's missed fire can, so a fire held
// for a real wake, an event batch coalesced inside the min-gap and the time of the last
// event fire (which the min-gap counts from) are kept here, stamped with the trigger line
// they were owed under: a lane whose trigger changed meanwhile owes nothing.
//
// The scheduler loads every memo once, at its first arming (forgetting those of lanes
// that are gone or whose trigger changed), and saves a lane's memo after each change,
// outside its own lock. Implementations are safe from any thread; the
// daemon's keeps them in the store, the in-memory one serves tests.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "QuorvanFoundations/Instant.h"
#include "QuorvanRules/Delivery/Mods/ModsCompiler.h"

namespace quorvan::rules {

struct ModLaneMemo {
  std::string trigger;  // the trigger line the lane was armed with
  bool heldForWake = false;
  bool eventCoalesced = false;
  std::optional<engine::Instant> lastEventFire;
  friend bool operator==(const ModLaneMemo&, const ModLaneMemo&) = default;
};

class ModLaneMemory {
 public:
  virtual ~ModLaneMemory() = default;
  virtual std::map<ModLaneID, ModLaneMemo> load() = 0;
  virtual void save(const ModLaneID& lane, const ModLaneMemo& memo) = 0;
  // The lane is gone or owes nothing under its current trigger.
  virtual void forget(const ModLaneID& lane) = 0;
};

class InMemoryModLaneMemory final : public ModLaneMemory {
 public:
  std::map<ModLaneID, ModLaneMemo> load() override {
    std::lock_guard<std::mutex> hold(lock_);
    return memos_;
  }
  void save(const ModLaneID& lane, const ModLaneMemo& memo) override {
    std::lock_guard<std::mutex> hold(lock_);
    memos_[lane] = memo;
  }
  void forget(const ModLaneID& lane) override {
    std::lock_guard<std::mutex> hold(lock_);
    memos_.erase(lane);
  }

 private:
  std::mutex lock_;  // guards memos_
  std::map<ModLaneID, ModLaneMemo> memos_;
};

}  // namespace quorvan::rules
