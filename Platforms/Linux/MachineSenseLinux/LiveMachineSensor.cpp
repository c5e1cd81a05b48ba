#include "Platforms/Linux/MachineSenseLinux/LiveMachineSensor.h"

#include <systemd/sd-bus.h>
#include <time.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platforms/Linux/MachineSenseLinux/MachineReadings.h"

namespace quorvan::live {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kSessionPath = "/org/freedesktop/login1/session/auto";
constexpr const char* kSessionIface = "org.freedesktop.login1.Session";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManagerIface = "org.freedesktop.login1.Manager";

std::optional<bool> boolProperty(sd_bus* bus, const char* path, const char* iface, const char* name) {
  if (!bus) return std::nullopt;
  sd_bus_error err = SD_BUS_ERROR_NULL;
  int value = 0;
  int r = sd_bus_get_property_trivial(bus, kLogind, path, iface, name, &err, 'b', &value);
  sd_bus_error_free(&err);
  if (r < 0) return std::nullopt;
  return value != 0;
}

std::optional<std::uint64_t> u64Property(sd_bus* bus, const char* path, const char* iface, const char* name) {
  if (!bus) return std::nullopt;
  sd_bus_error err = SD_BUS_ERROR_NULL;
  std::uint64_t value = 0;
  int r = sd_bus_get_property_trivial(bus, kLogind, path, iface, name, &err, 't', &value);
  sd_bus_error_free(&err);
  if (r < 0) return std::nullopt;
  return value;
}

// The system bus connection logind is asked through, opened on first use and kept:
// opening one for each ask cost a connect, the authentication and the bus's hello, and
// the dwell check asks on every capture beat. A connection that broke (the bus daemon
// restarted), or one to another bus than DBUS_SYSTEM_BUS_ADDRESS names now, is closed
// and another opened, and the ask is made again on it once. Where no bus answers, the
// next ask tries again (a refused connect, no wait). Asks from any thread take turns.
struct SystemBusLink {
  std::mutex lock;  // guards the two below
  sd_bus* bus = nullptr;
  std::string address;  // DBUS_SYSTEM_BUS_ADDRESS as the connection was opened, or empty

  static std::string wanted() {
    const char* a = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return a ? a : "";
  }
  void close() { bus = sd_bus_flush_close_unref(bus); }
  bool open() {
    if (bus && (sd_bus_is_open(bus) <= 0 || address != wanted())) close();
    if (bus) return true;
    address = wanted();
    if (sd_bus_open_system(&bus) < 0) bus = nullptr;
    return bus != nullptr;
  }
};

SystemBusLink& systemBus() {
  // Never destroyed: an ask may come from a thread still running at exit.
  static auto* link = new SystemBusLink;
  return *link;
}

// Runs `ask` on the kept connection: its answer, or none when no bus answers or the ask
// failed. An ask that failed because the connection broke is made again on a new one.
template <typename Ask>
auto onSystemBus(Ask&& ask) -> decltype(ask(static_cast<sd_bus*>(nullptr))) {
  auto& link = systemBus();
  std::lock_guard hold(link.lock);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!link.open()) return std::nullopt;
    auto answer = ask(link.bus);
    // What arrived beside the reply (the bus's own greeting) is read off, so nothing
    // piles up on a connection kept for the daemon's life.
    while (sd_bus_process(link.bus, nullptr) > 0) {
    }
    if (answer || sd_bus_is_open(link.bus) > 0) return answer;
    link.close();
  }
  return std::nullopt;
}

// The X connection the idle queries go through, opened on first use and kept: opening
// one for each query cost the capture beat several waits on the server (the setup, the
// extension's query) and the server a client of its own each time, where the query
// alone is one round trip. A connection that broke, or one to another display than
// $DISPLAY now names, is closed and the next query opens another. Queries from any
// thread take turns on it.
struct IdleLink {
  std::mutex lock;  // guards the three below
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  std::string display;
};

std::optional<double> xIdleSeconds() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return std::nullopt;
  // Never destroyed: a query may come from a thread still running at exit.
  static auto* link = new IdleLink;
  std::lock_guard hold(link->lock);
  if (link->connection && (xcb_connection_has_error(link->connection) || link->display != display)) {
    xcb_disconnect(link->connection);
    link->connection = nullptr;
  }
  if (!link->connection) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) {
      if (c) xcb_disconnect(c);
      return std::nullopt;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen) {
      xcb_disconnect(c);
      return std::nullopt;
    }
    link->connection = c;
    link->root = screen->root;
    link->display = display;
  }
  auto cookie = xcb_screensaver_query_info(link->connection, link->root);
  xcb_screensaver_query_info_reply_t* reply = xcb_screensaver_query_info_reply(link->connection, cookie, nullptr);
  if (!reply) return std::nullopt;
  double idle = reply->ms_since_user_input / 1000.0;
  std::free(reply);
  return idle;
}

}  // namespace

std::optional<double> LiveInputClock::secondsSinceInput() {
  if (auto x = xIdleSeconds()) return x;
  auto idle = onSystemBus([](sd_bus* bus) { return boolProperty(bus, kSessionPath, kSessionIface, "IdleHint"); });
  if (!idle) return std::nullopt;
  if (!*idle) return 0.0;
  auto since = onSystemBus(
      [](sd_bus* bus) { return u64Property(bus, kSessionPath, kSessionIface, "IdleSinceHintMonotonic"); });
  if (!since || *since == 0) return std::nullopt;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  double now = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  double at = static_cast<double>(*since) / 1e6;
  return now > at ? now - at : 0.0;
}

bool LivePlaybackSense::displayHeldAwake(std::optional<pid_t> byPid) {
  if (!byPid) return false;
  const auto holders = onSystemBus([](sd_bus* bus) -> std::optional<std::vector<pid_t>> {
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus, kLogind, kManagerPath, kManagerIface, "ListInhibitors", &err, &reply, "");
    sd_bus_error_free(&err);
    if (r < 0) return std::nullopt;
    std::vector<pid_t> found;
    if (sd_bus_message_enter_container(reply, 'a', "(ssssuu)") >= 0) {
      const char *what, *who, *why, *mode;
      std::uint32_t uid = 0, pid = 0;
      while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0) {
        // "what" is a colon-separated list; "idle" is what keeps the display awake.
        std::string kinds = std::string(":") + what + ":";
        if (kinds.find(":idle:") != std::string::npos) found.push_back(static_cast<pid_t>(pid));
      }
    }
    sd_bus_message_unref(reply);
    return found;
  });
  if (!holders) return false;
  return MachineReadings::heldByOrBelow(*holders, *byPid,
                                        [](pid_t p) { return MachineReadings::parentPid("/proc", p); });
}

bool LiveMachineSensor::screenLockedOrAsleep() const {
  const auto asleep = onSystemBus(
      [](sd_bus* bus) { return boolProperty(bus, kManagerPath, kManagerIface, "PreparingForSleep"); });
  if (asleep.value_or(false)) return true;
  return onSystemBus([](sd_bus* bus) { return boolProperty(bus, kSessionPath, kSessionIface, "LockedHint"); })
      .value_or(false);
}

bool LiveMachineSensor::onACPower() const {
  auto sources = MachineReadings::powerSources(sysRoot_);
  return MachineReadings::acVerdict(sources.count, sources.providing);
}

engine::ThermalLevel LiveMachineSensor::thermal() const { return MachineReadings::thermal(sysRoot_); }

}  // namespace quorvan::live
