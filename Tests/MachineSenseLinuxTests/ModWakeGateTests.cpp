// The mod scheduler's wake gate over the live machine sensor, reading a stand-in logind
// on a private system bus, with the scheduler ticked by its own timer on the wall clock:
// a fire while the screen is locked is held and released as one run at the unlock, and
// cron minutes that fall due while the machine sleeps give one run at the wake.
#include <gtest/gtest.h>

#include <systemd/sd-bus.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <thread>

#include "Fixtures/AgentLines.h"
#include "Fixtures/ScopedVariable.h"
#include "Platforms/Linux/MachineSenseLinux/LiveMachineSensor.h"
#include "PrivateBus.h"
#include "QuorvanRules/Runtime/ModScheduler.h"
#include "QuorvanRules/Runtime/ModTickTimer.h"

namespace quorvan::live {
namespace {

using namespace std::chrono_literals;

// What the stand-in logind answers; read on its serving thread, set by the test.
struct LogindState {
  std::atomic<bool> locked{false}, asleep{false}, announce{false};
};

int booleanProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* state,
                    sd_bus_error*) {
  const auto* s = static_cast<LogindState*>(state);
  const std::string p = property;
  const bool value = p == "LockedHint" ? s->locked.load() : p == "PreparingForSleep" ? s->asleep.load() : false;
  return sd_bus_message_append(reply, "b", value ? 1 : 0);
}

int idleSince(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "t", std::uint64_t{0});
}

const sd_bus_vtable kWakeManager[] = {SD_BUS_VTABLE_START(0),
                                  SD_BUS_PROPERTY("PreparingForSleep", "b", booleanProperty, 0, 0),
                                  SD_BUS_SIGNAL("PrepareForSleep", "b", 0), SD_BUS_VTABLE_END};
const sd_bus_vtable kSession[] = {SD_BUS_VTABLE_START(0), SD_BUS_PROPERTY("LockedHint", "b", booleanProperty, 0, 0),
                                  SD_BUS_PROPERTY("IdleHint", "b", booleanProperty, 0, 0),
                                  SD_BUS_PROPERTY("IdleSinceHintMonotonic", "t", idleSince, 0, 0), SD_BUS_VTABLE_END};

// logind's lock and sleep as the sensor reads them: the session's LockedHint, IdleHint
// and IdleSinceHintMonotonic (at "session/auto", the caller's session) and the manager's
// PreparingForSleep, announced with PrepareForSleep as logind does.
class LockAndSleepLogind {
 public:
  explicit LockAndSleepLogind(const std::string& address) {
    if (sd_bus_new(&bus_) < 0) return;
    if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0 ||
        sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                 kWakeManager, &state_) < 0 ||
        sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1/session/auto",
                                 "org.freedesktop.login1.Session", kSession, &state_) < 0 ||
        sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0) {
      bus_ = sd_bus_flush_close_unref(bus_);
      return;
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~LockAndSleepLogind() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    sd_bus_flush_close_unref(bus_);
  }
  bool ready() const { return thread_.joinable(); }
  void setLocked(bool on) { state_.locked = on; }
  void setAsleep(bool on) {
    state_.asleep = on;
    state_.announce = true;
  }

 private:
  void serve() {
    while (!stopping_) {
      while (sd_bus_process(bus_, nullptr) > 0) {
      }
      if (state_.announce.exchange(false))
        sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                           state_.asleep.load() ? 1 : 0);
      sd_bus_flush(bus_);
      sd_bus_wait(bus_, 5000);  // microseconds
    }
  }

  LogindState state_;
  sd_bus* bus_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

using ::quorvan::testing::ScopedVariable;

rules::ModBehavior behavior(const std::string& name, const std::string& trigger) {
  rules::ModBehavior b;
  b.name = name;
  b.trigger = std::get<rules::ModTrigger>(rules::ModTrigger::parse(trigger));
  b.text = "do the " + name;
  b.tools = {"search"};
  return b;
}

TEST(ModWakeGate, TheLiveSensorHoldsLockedAndSleepingFiresAndReleasesOneRunEach) {
  PrivateBus bus;
  if (bus.address.empty()) GTEST_SKIP() << "dbus-daemon cannot start a private bus here";
  LockAndSleepLogind logind(bus.address);
  ASSERT_TRUE(logind.ready());
  // The sensor asks the system bus, here the private one; with no X display the idle
  // time is logind's (not idle: somebody is here).
  ScopedVariable systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus.address);
  ScopedVariable display("DISPLAY", std::nullopt);
  auto sensor = std::make_shared<LiveMachineSensor>();
  ASSERT_FALSE(sensor->screenLockedOrAsleep());
  ASSERT_EQ(sensor->secondsIdle(), 0.0);

  auto registry = std::make_shared<rules::ModRegistry>();
  auto installed = [](const std::string& slug, rules::ModBehavior b) {
    return rules::ModInstallation{rules::InstalledMod(slug, "/", "data", {std::move(b)}, "hint", rules::ModRouting{}, ""),
                                  1};
  };
  registry->compiled({installed("meetings", behavior("note", "on meeting-ended, min-gap 1s")),
                      installed("standup", behavior("digest", "cron * * * * *"))},
                     {});
  auto log = std::make_shared<rules::InMemoryModRunLog>();
  // The wall clock, put five seconds into a minute so that no cron minute falls due by
  // itself while the test runs; `slept` moves it on as a suspended machine finds it.
  const double wall = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const double start = std::floor(wall / 60) * 60 + 65;
  auto slept = std::make_shared<std::atomic<double>>(start - wall);
  rules::ModScheduler::Options o;
  o.registry = registry;
  o.runner = std::make_shared<rules::FixtureModRunner>();
  o.runLog = log;
  o.modFiles = std::make_shared<rules::MemoryCompiledFileStore>();
  o.modsRootPath = "/home/u/.quorvan/mods";
  o.mcpServerBinary = "/opt/quorvan/bin/quorvan-mcp";
  o.zoneId = "UTC";
  o.clock = [slept] {
    return engine::Instant(
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() + slept->load());
  };
  o.harnessRouting = std::make_shared<rules::FixedHarnessRouting>(std::make_unique<rules::ClaudeHarnessPlan>());
  o.resolveCommand = [](const rules::HarnessPlan& p) { return std::optional<std::string>("/usr/bin/" + p.command()); };
  o.wakeSensor = sensor;
  o.environment = [] { return rules::ModSpawn::Env{{"PATH", "/usr/bin"}, {"HOME", "/home/u"}}; };
  rules::ModScheduler scheduler(std::move(o));
  scheduler.arm();
  rules::ModTickTimer ticker(0.05, [&] { scheduler.tick(); });
  auto runs = [&](const std::string& b) {
    std::vector<std::string> firedBy;
    for (const auto& r : log->all())
      if (r.behavior == b) firedBy.push_back(r.firedBy.value_or(""));
    return firedBy;
  };
  const rules::ModLaneID note{"meetings", "note"}, digest{"standup", "digest"};

  // Locked: the meeting's end is held through many ticks; the unlock releases one run.
  logind.setLocked(true);
  ASSERT_TRUE(quorvan::testing::eventually([&] { return sensor->screenLockedOrAsleep(); }));
  scheduler.event(engine::ModEvent::meetingEnded);
  std::this_thread::sleep_for(2s);
  scheduler.event(engine::ModEvent::meetingEnded);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(scheduler.laneState(note), rules::ModLaneState::holding);
  EXPECT_TRUE(runs("note").empty());
  logind.setLocked(false);
  ASSERT_TRUE(quorvan::testing::eventually([&] { return !runs("note").empty(); }, 10s));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(runs("note"), std::vector<std::string>{"held-release"});

  // Asleep while three cron minutes fall due (the clock jumps as a suspend makes it):
  // the ticks that see the machine asleep hold the lane; the wake gives one run.
  logind.setAsleep(true);
  ASSERT_TRUE(quorvan::testing::eventually([&] { return sensor->screenLockedOrAsleep(); }));
  slept->store(slept->load() + 180);
  ASSERT_TRUE(quorvan::testing::eventually(
      [&] { return scheduler.laneState(digest) == rules::ModLaneState::holding; }, 10s));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(runs("digest").empty());
  logind.setAsleep(false);
  ASSERT_TRUE(quorvan::testing::eventually([&] { return !runs("digest").empty(); }, 10s));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(runs("digest"), std::vector<std::string>{"held-release"});
  EXPECT_EQ(runs("note").size(), 1u);
  ASSERT_TRUE(scheduler.waitIdle(10));
}

}  // namespace
}  // namespace quorvan::live
