// WakePacket: the whole prompt an agent's command-line tool receives when the daemon
// wakes a mod behavior on its trigger with nobody at the keyboard: who it is, why it
// runs, the run id, the time and the window since the lane's last success, the mod's
// scope, where its final report is banked, then the mod's data.md and the behavior's
// own file in full. The mods scheduler renders one per run it spawns.
//
// Pure functions of their arguments; stamps are English ("en_US_POSIX") whatever the
// user's language, in the time zone named by its IANA identifier. Any thread.
#pragma once

#include <optional>
#include <string>

#include "QuorvanFoundations/Instant.h"
#include "QuorvanRules/Delivery/Mods/ModsCompiler.h"

namespace quorvan::rules::WakePacket {

// `behavior` is one of the mod's wake behaviors (cron or event trigger); `since` is
// the end of the lane's last successful run, none when it never succeeded here.
std::string render(const InstalledMod& mod, const ModBehavior& behavior, const std::string& runID, engine::Instant now,
                   std::optional<engine::Instant> since, const std::string& timeZone, const std::string& receiptPath);
// "Tue 2026-12-15 · 6:05 PM" in the zone.
std::string stamp(engine::Instant at, const std::string& timeZone);
// The "window: " line's text.
std::string window(engine::Instant now, std::optional<engine::Instant> since, const std::string& timeZone);

}  // namespace quorvan::rules::WakePacket
