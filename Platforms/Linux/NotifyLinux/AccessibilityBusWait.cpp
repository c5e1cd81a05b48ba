#include "Platforms/Linux/NotifyLinux/AccessibilityBusWait.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include <systemd/sd-bus.h>

#include "Platforms/Linux/NotifyLinux/SessionBusConnection.h"

namespace quorvan::platform {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

constexpr const char* launcherName = "org.a11y.Bus";
constexpr const char* launcherPath = "/org/a11y/bus";
constexpr const char* registryName = "org.a11y.atspi.Registry";
// The registry's root, where Qt asks it to take the app in.
constexpr const char* registryRoot = "/org/a11y/atspi/accessible/root";

// The connection itself failed (as opposed to an answer that came back as an error).
bool connectionLost(int r) {
  switch (-r) {
    case ECONNREFUSED:
    case ECONNRESET:
    case ENOTCONN:
    case ENOENT:
    case EPIPE:
    case ESHUTDOWN:
    case EACCES: return true;
    default: return false;
  }
}

AccessibilityBusAsk classifyFailure(int r, const sd_bus_error& error) {
  // sd-bus ends a call whose time ran out with -ETIMEDOUT; the bus daemon answers
  // NoReply for a call whose receiver left the bus without answering it (a launcher
  // that ended and is coming back).
  if (r == -ETIMEDOUT || sd_bus_error_has_names(&error, SD_BUS_ERROR_NO_REPLY, SD_BUS_ERROR_TIMEOUT,
                                                "org.freedesktop.DBus.Error.TimedOut"))
    return {AccessibilityBusAsk::Outcome::noReply, "its launcher did not answer"};
  if (sd_bus_error_has_names(&error, SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER))
    return {AccessibilityBusAsk::Outcome::absent, error.name};
  if (sd_bus_error_is_set(&error) && !connectionLost(r)) {
    std::string said = error.name;
    if (error.message && *error.message) said += std::string(": ") + error.message;
    return {AccessibilityBusAsk::Outcome::refused, said};
  }
  if (connectionLost(r)) return {AccessibilityBusAsk::Outcome::noSessionBus, "the session bus went away"};
  return {AccessibilityBusAsk::Outcome::refused, "error " + std::to_string(-r)};
}

// An address as said in a line: the bus's socket, without its guid.
std::string busOf(const std::string& address) { return address.substr(0, address.find(',')); }

std::uint64_t microseconds(milliseconds d) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(1, d.count())) * 1000;
}

std::string seconds(milliseconds d) { return std::to_string((d.count() + 500) / 1000) + " s"; }

// One call to the launcher, with `property` of its org.a11y.Status when given.
int callLauncher(sd_bus* bus, const char* interface, const char* member, const char* property, milliseconds timeout,
                 sd_bus_error* error, sd_bus_message** reply) {
  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(bus, &call, launcherName, launcherPath, interface, member);
  // A launcher the session has not started is not started here: Qt waits for one to
  // appear on its own, and so does this app's start.
  if (r >= 0) r = sd_bus_message_set_auto_start(call, 0);
  if (r >= 0 && property) r = sd_bus_message_append(call, "ss", "org.a11y.Status", property);
  if (r >= 0) r = sd_bus_call(bus, call, microseconds(timeout), error, reply);
  sd_bus_message_unref(call);
  return r;
}

}  // namespace

AccessibilityBusClock AccessibilityBusClock::steady() {
  return {[] { return std::chrono::steady_clock::now(); }, [](milliseconds d) { std::this_thread::sleep_for(d); }};
}

AccessibilityBusWaited waitForAccessibilityBus(const AccessibilityBusAsker& ask, const AccessibilityBusWaitLimits& limits,
                                               const AccessibilityBusClock& clock) {
  AccessibilityBusWaited waited;
  if (const char* given = std::getenv("AT_SPI_BUS_ADDRESS"); given && *given) {
    waited.result = AccessibilityBusWaited::Result::addressGiven;
    waited.said = given;
    return waited;
  }
  const auto start = clock.now();
  for (;;) {
    const auto tryStart = clock.now();
    const milliseconds left = limits.bound - duration_cast<milliseconds>(tryStart - start);
    if (left.count() <= 0) break;
    const AccessibilityBusAsk heard = ask(std::min(limits.perTry, left));
    ++waited.asks;
    waited.said = heard.said;
    waited.waited = duration_cast<milliseconds>(clock.now() - start);
    switch (heard.outcome) {
      case AccessibilityBusAsk::Outcome::answered: waited.result = AccessibilityBusWaited::Result::answered; return waited;
      case AccessibilityBusAsk::Outcome::absent: waited.result = AccessibilityBusWaited::Result::absent; return waited;
      case AccessibilityBusAsk::Outcome::refused: waited.result = AccessibilityBusWaited::Result::refused; return waited;
      case AccessibilityBusAsk::Outcome::noSessionBus:
        waited.result = AccessibilityBusWaited::Result::noSessionBus;
        return waited;
      case AccessibilityBusAsk::Outcome::noRegistry:
        waited.result = AccessibilityBusWaited::Result::noRegistry;
        return waited;
      case AccessibilityBusAsk::Outcome::switchedOff:
        waited.result = AccessibilityBusWaited::Result::switchedOff;
        return waited;
      case AccessibilityBusAsk::Outcome::noReply:
      case AccessibilityBusAsk::Outcome::registrySilent: waited.silence = heard.said; break;
    }
    // An ask that came back unanswered sooner than the gap (its owner left the bus) is
    // not repeated at once: the tries never spin.
    const auto spent = duration_cast<milliseconds>(clock.now() - tryStart);
    const auto sinceStart = duration_cast<milliseconds>(clock.now() - start);
    if (spent < limits.gap) clock.sleep(std::min(limits.gap - spent, std::max(milliseconds(0), limits.bound - sinceStart)));
  }
  waited.result = AccessibilityBusWaited::Result::gaveUp;
  waited.waited = duration_cast<milliseconds>(clock.now() - start);
  return waited;
}

AccessibilityBusLauncherAsker::AccessibilityBusLauncherAsker(std::optional<std::string> address)
    : address_(std::move(address)) {}

AccessibilityBusLauncherAsker::~AccessibilityBusLauncherAsker() {
  if (bus_) sd_bus_flush_close_unref(bus_);
  if (accessibilityBus_) sd_bus_flush_close_unref(accessibilityBus_);
}

AccessibilityBusAsk AccessibilityBusLauncherAsker::operator()(milliseconds timeout) {
  const auto start = std::chrono::steady_clock::now();
  AccessibilityBusAsk heard = askLauncher(timeout);
  if (heard.outcome != AccessibilityBusAsk::Outcome::answered) return heard;
  const auto spent = duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
  return askRegistry(heard.said, std::max(milliseconds(1), timeout - spent));
}

AccessibilityBusAsk AccessibilityBusLauncherAsker::askRegistry(const std::string& address, milliseconds timeout) {
  // A launcher that started its bus again gives another address: the old one is left.
  if (accessibilityBus_ && accessibilityAddress_ != address)
    accessibilityBus_ = sd_bus_flush_close_unref(accessibilityBus_);
  if (!accessibilityBus_) {
    accessibilityBus_ = openSessionBus(address);
    accessibilityAddress_ = address;
    // A bus whose launcher gave its address before it listens (or after it ended) is
    // asked again at the next try, the launcher first.
    if (!accessibilityBus_)
      return {AccessibilityBusAsk::Outcome::registrySilent, "its bus at " + busOf(address) + " took no connection"};
  }
  // A ping to the registry's name: the bus starts the registry for it when none runs,
  // as it does for Qt's own ask, and the answer comes from the registry itself.
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_call(accessibilityBus_, &call, registryName, registryRoot,
                                         "org.freedesktop.DBus.Peer", "Ping");
  if (r >= 0) r = sd_bus_call(accessibilityBus_, call, microseconds(timeout), &error, &reply);
  sd_bus_message_unref(call);
  sd_bus_message_unref(reply);
  AccessibilityBusAsk heard{AccessibilityBusAsk::Outcome::answered, address};
  if (r < 0) {
    const std::string name = error.name ? error.name : "";
    if (sd_bus_error_has_names(&error, SD_BUS_ERROR_UNKNOWN_METHOD, SD_BUS_ERROR_UNKNOWN_OBJECT,
                               SD_BUS_ERROR_UNKNOWN_INTERFACE)) {
      // An error the registry sent is an answer all the same: it is up and reading.
    } else if (r == -ETIMEDOUT || sd_bus_error_has_names(&error, SD_BUS_ERROR_NO_REPLY, SD_BUS_ERROR_TIMEOUT,
                                                         "org.freedesktop.DBus.Error.TimedOut")) {
      heard = {AccessibilityBusAsk::Outcome::registrySilent, "its registry on " + busOf(address) + " did not answer"};
    } else if (sd_bus_error_is_set(&error) && !connectionLost(r)) {
      // Not known to the bus, or the bus could not start it (it exits, it is not
      // installed): asking again would get the same.
      std::string said = name;
      if (error.message && *error.message) said += std::string(": ") + error.message;
      heard = {AccessibilityBusAsk::Outcome::noRegistry, said};
    } else {
      accessibilityBus_ = sd_bus_flush_close_unref(accessibilityBus_);
      heard = {AccessibilityBusAsk::Outcome::registrySilent, "its bus at " + busOf(address) + " went away"};
    }
  }
  sd_bus_error_free(&error);
  return heard;
}

AccessibilityBusAsk AccessibilityBusLauncherAsker::askLauncher(milliseconds timeout) {
  if (!opened_) {
    opened_ = true;
    bus_ = openSessionBus(address_);
  }
  if (!bus_) return {AccessibilityBusAsk::Outcome::noSessionBus, "the session bus cannot be reached"};
  const auto start = std::chrono::steady_clock::now();
  const auto left = [&] {
    return std::max(milliseconds(1), timeout - duration_cast<milliseconds>(std::chrono::steady_clock::now() - start));
  };

  // Qt joins the accessibility bus only where the session has accessibility or a screen
  // reader switched on (or the app is told to always): elsewhere nothing is waited for,
  // and no registry started. Qt takes a switch it cannot read for off, and so does this.
  if (!switchedOn_) {
    switchedOn_ = std::getenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON") != nullptr;
    for (const char* property : {"IsEnabled", "ScreenReaderEnabled"}) {
      if (switchedOn_) break;
      sd_bus_error error = SD_BUS_ERROR_NULL;
      sd_bus_message* reply = nullptr;
      int r = callLauncher(bus_, "org.freedesktop.DBus.Properties", "Get", property, left(), &error, &reply);
      AccessibilityBusAsk heard = r < 0 ? classifyFailure(r, error) : AccessibilityBusAsk{};
      int on = 0;
      if (r >= 0 && sd_bus_message_read(reply, "v", "b", &on) >= 0) switchedOn_ = on != 0;
      sd_bus_message_unref(reply);
      sd_bus_error_free(&error);
      if (r < 0 && heard.outcome != AccessibilityBusAsk::Outcome::refused) return heard;
    }
    if (!switchedOn_) return {AccessibilityBusAsk::Outcome::switchedOff, "accessibility is switched off"};
  }

  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const int r = callLauncher(bus_, launcherName, "GetAddress", nullptr, left(), &error, &reply);
  AccessibilityBusAsk heard;
  if (r < 0) {
    heard = classifyFailure(r, error);
  } else {
    const char* address = nullptr;
    if (sd_bus_message_read(reply, "s", &address) >= 0 && address && *address) {
      heard = {AccessibilityBusAsk::Outcome::answered, address};
    } else {
      heard = {AccessibilityBusAsk::Outcome::refused, "an answer with no address"};
    }
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return heard;
}

std::optional<std::string> accessibilityBusWaitLine(const AccessibilityBusWaited& waited) {
  using Result = AccessibilityBusWaited::Result;
  switch (waited.result) {
    case Result::answered:
      if (waited.asks <= 1) return std::nullopt;
      return "the accessibility bus answered after " + seconds(waited.waited) + " (" + std::to_string(waited.asks) +
             " asks; the last unanswered: " + waited.silence + "): screen readers hear this app";
    case Result::gaveUp:
      return "the accessibility bus did not answer in " + seconds(waited.waited) + " (" + std::to_string(waited.asks) +
             " asks; the last: " + waited.silence +
             "): starting without it; if it does not answer Qt's own ask either, no screen reader hears this "
             "app until it is started again";
    case Result::refused:
      return "the accessibility bus gave no address (" + waited.said + "): starting without waiting for it";
    case Result::noRegistry:
      return "the accessibility bus has no registry (" + waited.said +
             "): starting without waiting for it; no screen reader hears this app";
    case Result::addressGiven:
    case Result::switchedOff:
    case Result::absent:
    case Result::noSessionBus: return std::nullopt;
  }
  return std::nullopt;
}

void waitForAccessibilityBusBeforeQt(const std::function<void(const std::string&)>& say) {
  AccessibilityBusLauncherAsker asker;
  const auto waited = waitForAccessibilityBus([&asker](milliseconds timeout) { return asker(timeout); });
  if (auto line = accessibilityBusWaitLine(waited)) say(*line);
}

}  // namespace quorvan::platform
