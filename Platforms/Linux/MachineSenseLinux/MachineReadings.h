// MachineReadings: the pure rules behind the machine sensor, over file-system roots
// that tests replace with fixture folders:
//  - power: batteries and mains supplies under <sys>/class/power_supply;
//  - thermal: the hottest zone under <sys>/class/thermal against its own trip points;
//  - ancestry: parent ids from <proc>/<pid>/stat.
// Stateless; safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "QuorvanEngine/Transcribe/MachineMood.h"

namespace quorvan::live::MachineReadings {

inline constexpr const char* kACPower = "AC Power";
inline constexpr const char* kBatteryPower = "Battery Power";

// The mains-power rule: no reading -> false; no battery (a desktop) -> true; else true
// only when the providing source is mains.
bool acVerdict(std::optional<int> sourceCount, const std::optional<std::string>& providing);

struct PowerSources {
  std::optional<int> count;              // batteries; nothing when the folder is unreadable
  std::optional<std::string> providing;  // kACPower when a mains supply is online, kBatteryPower when not
};
PowerSources powerSources(const std::string& sysRoot);

// nominal below every passive trip point, fair at or above a passive one, serious at
// or above a hot one, critical at or above a critical one; nominal without zones.
engine::ThermalLevel thermal(const std::string& sysRoot);

std::optional<pid_t> parentPid(const std::string& procRoot, pid_t pid);

// Whether `target` is one of the holders or an ancestor of one (a holder and at most
// 15 ancestors are compared; the walk stops at id 1 without comparing it).
bool heldByOrBelow(const std::vector<pid_t>& holders, pid_t target,
                   const std::function<std::optional<pid_t>(pid_t)>& parentOf);

}  // namespace quorvan::live::MachineReadings
