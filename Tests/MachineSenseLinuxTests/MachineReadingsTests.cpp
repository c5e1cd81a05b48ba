#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "Fixtures/TempDir.h"
#include "Platforms/Linux/MachineSenseLinux/LiveMachineSensor.h"
#include "Platforms/Linux/MachineSenseLinux/MachineReadings.h"

namespace quorvan::live {
namespace {

namespace fs = std::filesystem;
namespace R = MachineReadings;
using engine::ThermalLevel;

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text << "\n";
}

TEST(MachineReadings, AcVerdictTable) {
  struct Case {
    std::optional<int> count;
    std::optional<std::string> providing;
    bool ac;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, R::kACPower, false},
                                         {0, std::nullopt, true},
                                         {1, std::nullopt, false},
                                         {1, R::kACPower, true},
                                         {2, R::kBatteryPower, false}}) {
    EXPECT_EQ(R::acVerdict(c.count, c.providing), c.ac);
  }
}

TEST(MachineReadings, PowerSuppliesFromSys) {
  quorvan::testing::TempDir dir;
  fs::path ps = dir.path() / "class" / "power_supply";
  // No folder at all: unknown, so not on mains.
  EXPECT_EQ(R::powerSources(dir.path().string()).count, std::nullopt);
  fs::create_directories(ps);
  LiveMachineSensor desktop(dir.path().string());
  EXPECT_TRUE(desktop.onACPower());  // no battery: a desktop
  put(ps / "hidpp_battery_0" / "type", "Battery");
  put(ps / "hidpp_battery_0" / "scope", "Device");
  EXPECT_TRUE(desktop.onACPower());  // a mouse's battery is not a power source
  put(ps / "BAT0" / "type", "Battery");
  put(ps / "BAT0" / "status", "Discharging");
  put(ps / "AC" / "type", "Mains");
  put(ps / "AC" / "online", "0");
  EXPECT_FALSE(desktop.onACPower());
  put(ps / "AC" / "online", "1");
  EXPECT_TRUE(desktop.onACPower());
  fs::remove_all(ps / "AC");
  put(ps / "BAT0" / "status", "Unknown");
  EXPECT_FALSE(desktop.onACPower());  // providing source unreadable
}

TEST(MachineReadings, ThermalZonesAgainstTheirTripPoints) {
  quorvan::testing::TempDir dir;
  EXPECT_EQ(R::thermal(dir.path().string()), ThermalLevel::nominal);
  fs::path z = dir.path() / "class" / "thermal" / "thermal_zone0";
  put(z / "trip_point_0_type", "passive");
  put(z / "trip_point_0_temp", "80000");
  put(z / "trip_point_1_type", "hot");
  put(z / "trip_point_1_temp", "95000");
  put(z / "trip_point_2_type", "critical");
  put(z / "trip_point_2_temp", "105000");
  struct Case {
    std::string temp;
    ThermalLevel level;
  };
  for (const auto& c : std::vector<Case>{{"45000", ThermalLevel::nominal},
                                         {"80000", ThermalLevel::fair},
                                         {"96000", ThermalLevel::serious},
                                         {"110000", ThermalLevel::critical},
                                         {"garbage", ThermalLevel::nominal}}) {
    put(z / "temp", c.temp);
    EXPECT_EQ(R::thermal(dir.path().string()), c.level) << c.temp;
  }
}

TEST(MachineReadings, AncestryWalk) {
  // 1 <- 100 (browser) <- 200 <- 300 (renderer holding the inhibitor)
  std::map<pid_t, pid_t> parents{{300, 200}, {200, 100}, {100, 1}};
  auto parentOf = [&](pid_t p) -> std::optional<pid_t> {
    auto it = parents.find(p);
    if (it == parents.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_TRUE(R::heldByOrBelow({300}, 100, parentOf));
  EXPECT_TRUE(R::heldByOrBelow({300}, 300, parentOf));
  EXPECT_FALSE(R::heldByOrBelow({300}, 555, parentOf));
  EXPECT_FALSE(R::heldByOrBelow({300}, 1, parentOf));  // init is never compared
  EXPECT_FALSE(R::heldByOrBelow({1}, 1, parentOf));
  // A chain deeper than 16 processes stops before reaching the target.
  std::map<pid_t, pid_t> deep;
  for (pid_t p = 1000; p < 1020; ++p) deep[p + 1] = p;
  auto deepOf = [&](pid_t p) -> std::optional<pid_t> { return deep.count(p) ? std::optional(deep[p]) : std::nullopt; };
  EXPECT_TRUE(R::heldByOrBelow({1020}, 1005, deepOf));
  EXPECT_FALSE(R::heldByOrBelow({1020}, 1004, deepOf));
  // The real process table: this process's parent is its parent.
  EXPECT_EQ(R::parentPid("/proc", getpid()), getppid());
  EXPECT_EQ(R::parentPid("/proc", 0x7ffffff0), std::nullopt);
}

TEST(LiveMachineSensor, AnswersWithoutASessionBus) {
  LiveMachineSensor sensor;
  (void)sensor.screenLockedOrAsleep();  // no logind here: false, never a hang or a throw
  EXPECT_FALSE(LivePlaybackSense::displayHeldAwake(std::nullopt));
}

}  // namespace
}  // namespace quorvan::live
