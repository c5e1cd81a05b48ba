#include "QuorvanDaemon/Mods/StoreModLaneMemory.h"

#include "QuorvanSQL/Connection.h"

namespace quorvan::daemon {

std::map<rules::ModLaneID, rules::ModLaneMemo> StoreModLaneMemory::load() {
  return db_->read([](sql::Connection& c) {
    std::map<rules::ModLaneID, rules::ModLaneMemo> out;
    for (const auto& r : c.query("SELECT * FROM mod_lane")) {
      rules::ModLaneMemo memo;
      memo.trigger = r.get<std::string>("trigger_line");
      memo.heldForWake = r.get<std::int64_t>("held_for_wake") != 0;
      memo.eventCoalesced = r.get<std::int64_t>("event_coalesced") != 0;
      if (!r.isNull("last_event_fire")) memo.lastEventFire = engine::Instant(r.get<double>("last_event_fire"));
      out[rules::ModLaneID{r.get<std::string>("mod"), r.get<std::string>("behavior")}] = std::move(memo);
    }
    return out;
  });
}

void StoreModLaneMemory::save(const rules::ModLaneID& lane, const rules::ModLaneMemo& memo) {
  db_->write([&](sql::Connection& c) {
    c.execute(
        "INSERT INTO mod_lane (mod, behavior, trigger_line, held_for_wake, event_coalesced, last_event_fire) "
        "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (mod, behavior) DO UPDATE SET trigger_line = excluded.trigger_line, "
        "held_for_wake = excluded.held_for_wake, event_coalesced = excluded.event_coalesced, "
        "last_event_fire = excluded.last_event_fire",
        {lane.mod, lane.behavior, memo.trigger, std::int64_t(memo.heldForWake ? 1 : 0),
         std::int64_t(memo.eventCoalesced ? 1 : 0),
         memo.lastEventFire ? sql::Value(memo.lastEventFire->seconds) : sql::Value(std::nullopt)});
  });
}

void StoreModLaneMemory::forget(const rules::ModLaneID& lane) {
  db_->write([&](sql::Connection& c) {
    c.execute("DELETE FROM mod_lane WHERE mod = ? AND behavior = ?", {lane.mod, lane.behavior});
  });
}

}  // namespace quorvan::daemon
