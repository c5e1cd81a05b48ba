// The display held awake, read from logind's inhibitors over a private system bus: the
// verdict by who holds an "idle" inhibitor, and the one connection every ask goes
// through, opened again when the bus daemon restarts under it.
#include <gtest/gtest.h>

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Fixtures/ScopedVariable.h"
#include "Fixtures/TempDir.h"
#include "Platforms/Linux/MachineSenseLinux/LiveMachineSensor.h"
#include "PrivateBus.h"

namespace quorvan::live {
namespace {

struct Inhibitor {
  std::string what;
  std::uint32_t pid = 0;
};

// logind's ListInhibitors and nothing else, answering the inhibitors it is given and
// noting who asked (each connection has a name of its own on the bus).
class InhibitorsLogind {
 public:
  explicit InhibitorsLogind(const std::string& address) {
    static const sd_bus_vtable manager[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("ListInhibitors", "", "a(ssssuu)", &InhibitorsLogind::list, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    if (sd_bus_new(&bus_) < 0) return;
    if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0 ||
        sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", manager,
                                 this) < 0 ||
        sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0) {
      bus_ = sd_bus_flush_close_unref(bus_);
      return;
    }
    thread_ = std::thread([this] {
      while (!stopping_) {
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
        sd_bus_wait(bus_, 5000);  // microseconds
      }
    });
  }
  ~InhibitorsLogind() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    sd_bus_flush_close_unref(bus_);
  }
  bool ready() const { return thread_.joinable(); }
  void hold(std::vector<Inhibitor> inhibitors) {
    std::lock_guard guard(lock_);
    inhibitors_ = std::move(inhibitors);
  }
  std::set<std::string> askers() {
    std::lock_guard guard(lock_);
    return askers_;
  }
  int asks() {
    std::lock_guard guard(lock_);
    return asks_;
  }

 private:
  static int list(sd_bus_message* m, void* self, sd_bus_error*) {
    auto& me = *static_cast<InhibitorsLogind*>(self);
    std::lock_guard guard(me.lock_);
    ++me.asks_;
    if (const char* sender = sd_bus_message_get_sender(m)) me.askers_.insert(sender);
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ssssuu)");
    for (const auto& i : me.inhibitors_)
      if (r >= 0) r = sd_bus_message_append(reply, "(ssssuu)", i.what.c_str(), "player", "playing", "block", 1000u, i.pid);
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  sd_bus* bus_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex lock_;  // guards the three below
  std::vector<Inhibitor> inhibitors_;
  std::set<std::string> askers_;
  int asks_ = 0;
};

TEST(LivePlaybackSense, AnIdleInhibitorHeldByTheAppOrBelowItKeepsTheDisplayAwake) {
  PrivateBus bus;
  if (bus.address.empty()) GTEST_SKIP() << "dbus-daemon cannot start a private bus here";
  InhibitorsLogind logind(bus.address);
  ASSERT_TRUE(logind.ready());
  testing::ScopedVariable systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus.address);
  const auto self = static_cast<std::uint32_t>(::getpid());
  const auto parent = static_cast<std::uint32_t>(::getppid());
  struct Case {
    const char* what;
    std::vector<Inhibitor> held;
    std::optional<pid_t> app;
    bool awake;
  };
  for (const auto& c : std::vector<Case>{
           {"the app itself holds idle", {{"idle", self}}, ::getpid(), true},
           {"a process below the app holds idle beside sleep", {{"sleep:idle", self}}, ::getppid(), true},
           {"idle named inside a list", {{"handle-lid-switch:idle:sleep", self}}, ::getpid(), true},
           {"no inhibitor", {}, ::getpid(), false},
           {"the app holds only sleep and shutdown", {{"sleep:shutdown", self}}, ::getpid(), false},
           {"a word that only contains idle", {{"idleness", self}}, ::getpid(), false},
           {"a process above the app holds idle", {{"idle", parent}}, ::getpid(), false},
           {"no app asked about", {{"idle", self}}, std::nullopt, false},
       }) {
    logind.hold(c.held);
    EXPECT_EQ(LivePlaybackSense::displayHeldAwake(c.app), c.awake) << c.what;
  }
}

// Asked on every capture beat: every ask goes over one connection, and when the bus
// daemon restarts under it, the very next ask is answered over a new one.
TEST(LivePlaybackSense, EveryAskGoesOverOneConnectionOpenedAgainWhenTheBusRestarts) {
  PrivateBus bus;
  if (bus.address.empty()) GTEST_SKIP() << "dbus-daemon cannot start a private bus here";
  // The socket's path alone, as a system bus is named: the same before and after the
  // restart (the bus's own id, which changes, is left out).
  testing::ScopedVariable systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus.address.substr(0, bus.address.find(',')));
  {
    InhibitorsLogind logind(bus.address);
    ASSERT_TRUE(logind.ready());
    logind.hold({{"idle", static_cast<std::uint32_t>(::getpid())}});
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(LivePlaybackSense::displayHeldAwake(::getpid())) << i;
    EXPECT_EQ(logind.asks(), 20);
    EXPECT_EQ(logind.askers().size(), 1u) << "a connection was opened for each ask";
  }
  ASSERT_TRUE(bus.restart()) << "the bus did not come back at its address";
  InhibitorsLogind logind(bus.address);
  ASSERT_TRUE(logind.ready());
  logind.hold({{"idle", static_cast<std::uint32_t>(::getpid())}});
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(LivePlaybackSense::displayHeldAwake(::getpid())) << i;
  EXPECT_EQ(logind.asks(), 10);
  EXPECT_EQ(logind.askers().size(), 1u);
  // The machine sensor's asks share it too.
  LiveMachineSensor sensor;
  EXPECT_FALSE(sensor.screenLockedOrAsleep());  // this logind has no such properties: read as false
  EXPECT_TRUE(LivePlaybackSense::displayHeldAwake(::getpid()));
  EXPECT_EQ(logind.askers().size(), 1u);
}

// No bus where the address points: every ask answers false at once, and a bus that
// comes up there later is found by the next ask.
TEST(LivePlaybackSense, WithoutABusTheDisplayIsNotHeldUntilOneAnswers) {
  testing::TempDir dir;
  testing::ScopedVariable systemBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(LivePlaybackSense::displayHeldAwake(::getpid()));
  LiveMachineSensor sensor;
  EXPECT_FALSE(sensor.screenLockedOrAsleep());

  PrivateBus bus;
  if (bus.address.empty()) GTEST_SKIP() << "dbus-daemon cannot start a private bus here";
  testing::ScopedVariable there("DBUS_SYSTEM_BUS_ADDRESS", bus.address);
  InhibitorsLogind logind(bus.address);
  ASSERT_TRUE(logind.ready());
  logind.hold({{"idle", static_cast<std::uint32_t>(::getpid())}});
  EXPECT_TRUE(LivePlaybackSense::displayHeldAwake(::getpid()));
}

}  // namespace
}  // namespace quorvan::live
