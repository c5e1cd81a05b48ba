#include "Platforms/Linux/MachineSenseLinux/MachineReadings.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace quorvan::live::MachineReadings {

namespace fs = std::filesystem;

namespace {
std::optional<std::string> readLine(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}
std::optional<long long> readNumber(const fs::path& p) {
  auto line = readLine(p);
  if (!line) return std::nullopt;
  try {
    std::size_t used = 0;
    long long v = std::stoll(*line, &used);
    return v;
  } catch (...) {
    return std::nullopt;
  }
}
}  // namespace

bool acVerdict(std::optional<int> sourceCount, const std::optional<std::string>& providing) {
  if (!sourceCount) return false;
  if (*sourceCount == 0) return true;
  return providing && *providing == kACPower;
}

PowerSources powerSources(const std::string& sysRoot) {
  PowerSources out;
  std::error_code ec;
  fs::directory_iterator it(fs::path(sysRoot) / "class" / "power_supply", ec);
  if (ec) return out;
  int batteries = 0;
  bool sawMains = false, mainsOnline = false;
  for (const auto& e : it) {
    auto type = readLine(e.path() / "type");
    if (!type) continue;
    if (*type == "Battery") {
      // A peripheral's battery (mouse, headset) reports scope Device: not a power source.
      if (readLine(e.path() / "scope") == std::optional<std::string>("Device")) continue;
      ++batteries;
    } else if (*type == "Mains" || type->rfind("USB", 0) == 0) {
      sawMains = true;
      if (readNumber(e.path() / "online") == 1) mainsOnline = true;
    }
  }
  out.count = batteries;
  if (mainsOnline) {
    out.providing = kACPower;
  } else if (batteries > 0 && sawMains) {
    out.providing = kBatteryPower;
  } else if (batteries > 0) {
    // No mains supply listed: a discharging battery says it runs on battery.
    for (const auto& e : fs::directory_iterator(fs::path(sysRoot) / "class" / "power_supply", ec)) {
      if (readLine(e.path() / "type") != std::optional<std::string>("Battery")) continue;
      auto status = readLine(e.path() / "status");
      if (status == std::optional<std::string>("Discharging")) out.providing = kBatteryPower;
    }
  }
  return out;
}

engine::ThermalLevel thermal(const std::string& sysRoot) {
  using engine::ThermalLevel;
  ThermalLevel worst = ThermalLevel::nominal;
  std::error_code ec;
  fs::directory_iterator it(fs::path(sysRoot) / "class" / "thermal", ec);
  if (ec) return worst;
  for (const auto& zone : it) {
    if (zone.path().filename().string().rfind("thermal_zone", 0) != 0) continue;
    auto temp = readNumber(zone.path() / "temp");
    if (!temp) continue;
    for (int i = 0; i < 32; ++i) {
      auto type = readLine(zone.path() / ("trip_point_" + std::to_string(i) + "_type"));
      if (!type) break;
      auto trip = readNumber(zone.path() / ("trip_point_" + std::to_string(i) + "_temp"));
      if (!trip || *trip <= 0 || *temp < *trip) continue;
      ThermalLevel level = ThermalLevel::nominal;
      if (*type == "critical") {
        level = ThermalLevel::critical;
      } else if (*type == "hot") {
        level = ThermalLevel::serious;
      } else if (*type == "passive") {
        level = ThermalLevel::fair;
      }
      worst = std::max(worst, level);
    }
  }
  return worst;
}

std::optional<pid_t> parentPid(const std::string& procRoot, pid_t pid) {
  auto line = readLine(fs::path(procRoot) / std::to_string(pid) / "stat");
  if (!line) return std::nullopt;
  // "pid (comm) state ppid ...": comm may hold blanks and parentheses, so read after
  // the last ')'.
  auto close = line->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line->substr(close + 1));
  std::string state;
  long long ppid = 0;
  if (!(rest >> state >> ppid)) return std::nullopt;
  return static_cast<pid_t>(ppid);
}

bool heldByOrBelow(const std::vector<pid_t>& holders, pid_t target,
                   const std::function<std::optional<pid_t>(pid_t)>& parentOf) {
  for (pid_t h : holders) {
    if (h < 2) continue;
    pid_t current = h;
    for (int compared = 0; compared < 16; ++compared) {
      if (current == target) return true;
      auto parent = parentOf(current);
      if (!parent || *parent <= 1) break;
      current = *parent;
    }
  }
  return false;
}

}  // namespace quorvan::live::MachineReadings
