// The wait of the menu-bar and settings apps, before they make their QApplication, for
// the session's accessibility bus launcher (org.a11y.Bus) to answer for its address, and
// then for the registry on that bus (org.a11y.atspi.Registry) to answer.
//
// Qt's accessibility bridge asks the launcher once, as the application starts, and never
// again: when the launcher is slow to answer then (a session busy at login), the app
// stays off the accessibility bus for its whole life and no screen reader ever hears it.
// Likewise it asks the registry once to take the app in (Embed), waiting 25 s: a
// registry that is still starting (the bus starts it on first use) or too busy to answer
// by then leaves the app on the bus but never among the registry's apps, unheard just
// the same. Asked here first, in short tries within one bound, both are known to answer
// by the time Qt asks. The first try is at once, so a start where both answer is not
// delayed; a session with no launcher, no session bus, accessibility switched off (Qt
// then joins no bus), or an accessibility bus that has no registry to start, is not
// waited on at all.
//
// The answer is not handed to Qt through AT_SPI_BUS_ADDRESS: Qt 6.4 reads that variable
// as it makes its bridge but announces the connection before the bridge listens for it,
// so an app given the variable never goes on the accessibility bus at all. A variable
// the user set is left as it is, and nothing is asked then (Qt asks nothing either).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

struct sd_bus;

namespace quorvan::platform {

// One ask of the launcher for its address.
struct AccessibilityBusAsk {
  enum class Outcome {
    answered,        // `said` is the address, and the registry there answered
    noReply,         // no answer within the try's time (or its owner left without one)
    absent,          // nobody owns org.a11y.Bus on this session: there is nothing to wait for
    refused,         // an answer that is no address (`said` is what came)
    noSessionBus,    // the session bus cannot be reached
    registrySilent,  // an address came, but its bus or its registry did not answer in the time
    noRegistry,      // the accessibility bus has no registry and can start none (`said` is why)
    switchedOff,     // the session has accessibility and screen readers off: Qt joins no bus
  };
  Outcome outcome = Outcome::noReply;
  std::string said;
};

// Asks once, waiting at most `timeout` for the answer.
using AccessibilityBusAsker = std::function<AccessibilityBusAsk(std::chrono::milliseconds timeout)>;

struct AccessibilityBusWaitLimits {
  std::chrono::milliseconds bound{60'000};  // the most the whole wait lasts
  std::chrono::milliseconds perTry{3'000};  // the most one ask waits for its answer
  std::chrono::milliseconds gap{250};       // the least time from the start of one ask to the next
};

// The wait's time: the steady clock and a sleep, replaced in tests.
struct AccessibilityBusClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  static AccessibilityBusClock steady();
};

struct AccessibilityBusWaited {
  enum class Result { answered, addressGiven, absent, refused, noSessionBus, noRegistry, switchedOff, gaveUp };
  Result result = Result::gaveUp;
  int asks = 0;
  std::chrono::milliseconds waited{0};
  std::string said;     // the address, or what the last ask heard
  std::string silence;  // what the last unanswered ask heard (what was waited for)
};

// Asks until the launcher answers, the bound runs out, or an answer says there is
// nothing to wait for. Asks nothing when AT_SPI_BUS_ADDRESS is set (and not empty).
AccessibilityBusWaited waitForAccessibilityBus(const AccessibilityBusAsker& ask,
                                               const AccessibilityBusWaitLimits& limits = {},
                                               const AccessibilityBusClock& clock = AccessibilityBusClock::steady());

// Asks over one sd-bus connection, opened at the first ask: to the user's session bus, or
// to the bus at `address`. Never starts a launcher the session has not started. Once the
// launcher gives an address, the same ask goes on to the registry on the bus there,
// starting it the way the bus starts it for any of its callers; a connection kept from
// one ask to the next while the address stays the same.
class AccessibilityBusLauncherAsker {
 public:
  explicit AccessibilityBusLauncherAsker(std::optional<std::string> address = std::nullopt);
  ~AccessibilityBusLauncherAsker();
  AccessibilityBusLauncherAsker(const AccessibilityBusLauncherAsker&) = delete;
  AccessibilityBusLauncherAsker& operator=(const AccessibilityBusLauncherAsker&) = delete;

  AccessibilityBusAsk operator()(std::chrono::milliseconds timeout);

 private:
  AccessibilityBusAsk askLauncher(std::chrono::milliseconds timeout);
  AccessibilityBusAsk askRegistry(const std::string& address, std::chrono::milliseconds timeout);

  std::optional<std::string> address_;
  sd_bus* bus_ = nullptr;
  bool opened_ = false;
  bool switchedOn_ = false;  // known once: Qt will join the accessibility bus
  sd_bus* accessibilityBus_ = nullptr;  // the bus the launcher's address names
  std::string accessibilityAddress_;
};

// The line an app says of the wait, when there is one worth saying: none when the
// launcher answered at the first ask, or when there is no launcher or session bus.
std::optional<std::string> accessibilityBusWaitLine(const AccessibilityBusWaited& waited);

// The apps' one call before they make their QApplication: waits on the session bus with
// the default limits and hands `say` the wait's line, if any.
void waitForAccessibilityBusBeforeQt(const std::function<void(const std::string&)>& say);

}  // namespace quorvan::platform
