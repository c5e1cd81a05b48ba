// The apps' wait for the accessibility bus launcher and its registry before Qt asks
// them: the tries on a clock of the test's own, then the asker over a private bus daemon
// with a stand-in launcher and registry that leave their first asks unanswered.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <systemd/sd-bus.h>

#include "Fixtures/ScopedVariable.h"
#include "Fixtures/TempDir.h"
#include "MachineSenseLinuxTests/PrivateBus.h"
#include "Platforms/Linux/NotifyLinux/AccessibilityBusWait.h"

using namespace quorvan;
using namespace std::chrono_literals;
using platform::AccessibilityBusAsk;
using platform::AccessibilityBusWaited;
using Outcome = AccessibilityBusAsk::Outcome;
using Result = AccessibilityBusWaited::Result;
using std::chrono::milliseconds;

namespace {

// A clock that moves only when the wait sleeps or an ask waits out its time.
struct TestClock {
  std::chrono::steady_clock::time_point at{};
  platform::AccessibilityBusClock seam() {
    return {[this] { return at; }, [this](milliseconds d) { at += d; }};
  }
};

struct AskSeen {
  milliseconds at;
  milliseconds timeout;
};

// A launcher stand-in: answers the asks in `script` in turn (its last answer repeating);
// one unanswered takes its whole time when `unansweredWaits`, none when not (an owner
// that left the bus).
struct ScriptedLauncher {
  std::vector<Outcome> script;
  bool unansweredWaits = true;
  TestClock* clock = nullptr;
  std::vector<AskSeen> seen;
  AccessibilityBusAsk operator()(milliseconds timeout) {
    const auto start = std::chrono::steady_clock::time_point{};
    seen.push_back({std::chrono::duration_cast<milliseconds>(clock->at - start), timeout});
    const Outcome o = script[std::min(seen.size(), script.size()) - 1];
    if ((o == Outcome::noReply || o == Outcome::registrySilent) && unansweredWaits) clock->at += timeout;
    return {o, o == Outcome::answered ? "unix:path=/run/a11y" : "said"};
  }
};

}  // namespace

TEST(AccessibilityBusWait, AsksUntilAnsweredAndStopsAtOnceWhereThereIsNothingToWaitFor) {
  quorvan::testing::ScopedVariable unset("AT_SPI_BUS_ADDRESS", std::nullopt);
  const platform::AccessibilityBusWaitLimits limits{60s, 3s, 250ms};
  struct Case {
    const char* name;
    std::vector<Outcome> script;
    bool unansweredWaits;
    Result result;
    int asks;
    milliseconds waited;
    const char* line;  // a part of the line said, or nullptr for none
  };
  const Case cases[] = {
      // Kept asking while the launcher is silent.
      {"answered at the first ask", {Outcome::answered}, true, Result::answered, 1, 0ms, nullptr},
      {"answered at the third ask", {Outcome::noReply, Outcome::noReply, Outcome::answered}, true, Result::answered, 3,
       6s, "answered after 6 s (3 asks; the last unanswered: said)"},
      {"never answers", {Outcome::noReply}, true, Result::gaveUp, 20, 60s,
       "did not answer in 60 s (20 asks; the last: said)"},
      {"its owner leaves at each ask", {Outcome::noReply}, false, Result::gaveUp, 240, 60s,
       "did not answer in 60 s (240 asks"},
      // The launcher answering while its registry is still starting, or its bus not yet
      // taking connections: kept asking, within the same bound.
      {"the registry answering at the third ask", {Outcome::registrySilent, Outcome::registrySilent, Outcome::answered},
       true, Result::answered, 3, 6s, "answered after 6 s (3 asks"},
      {"the launcher, then the registry, slow", {Outcome::noReply, Outcome::registrySilent, Outcome::answered}, true,
       Result::answered, 3, 6s, "answered after 6 s (3 asks"},
      {"a registry that never answers", {Outcome::registrySilent}, true, Result::gaveUp, 20, 60s,
       "did not answer in 60 s (20 asks"},
      {"a bus that takes no connection", {Outcome::registrySilent}, false, Result::gaveUp, 240, 60s,
       "did not answer in 60 s (240 asks"},
      // Not waited on: nothing would come of asking again.
      {"no launcher on the session", {Outcome::absent}, true, Result::absent, 1, 0ms, nullptr},
      {"no session bus", {Outcome::noSessionBus}, true, Result::noSessionBus, 1, 0ms, nullptr},
      {"an answer that is no address", {Outcome::noReply, Outcome::refused}, true, Result::refused, 2, 3s,
       "gave no address (said)"},
      {"an accessibility bus with no registry to start", {Outcome::noRegistry}, true, Result::noRegistry, 1, 0ms,
       "has no registry (said)"},
      {"accessibility switched off in the session", {Outcome::switchedOff}, true, Result::switchedOff, 1, 0ms, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestClock clock;
    ScriptedLauncher launcher{c.script, c.unansweredWaits, &clock, {}};
    const auto waited = platform::waitForAccessibilityBus(std::ref(launcher), limits, clock.seam());
    EXPECT_EQ(waited.result, c.result);
    EXPECT_EQ(waited.asks, c.asks);
    EXPECT_EQ(waited.waited, c.waited);
    ASSERT_FALSE(launcher.seen.empty());
    EXPECT_EQ(launcher.seen.front().at, 0ms) << "the first ask waits for nothing";
    for (std::size_t i = 0; i < launcher.seen.size(); ++i) {
      EXPECT_GT(launcher.seen[i].timeout, 0ms);
      EXPECT_LE(launcher.seen[i].timeout, limits.perTry);
      EXPECT_LE(launcher.seen[i].at + launcher.seen[i].timeout, limits.bound) << "ask " << i << " ends past the bound";
      if (i > 0) {
        EXPECT_GE(launcher.seen[i].at - launcher.seen[i - 1].at, limits.gap) << "ask " << i << " came too soon";
      }
    }
    const auto line = platform::accessibilityBusWaitLine(waited);
    if (c.line) {
      ASSERT_TRUE(line.has_value());
      EXPECT_NE(line->find(c.line), std::string::npos) << *line;
    } else {
      EXPECT_FALSE(line.has_value()) << *line;
    }
    // Qt 6.4 given the address in the environment never goes on the bus: it is not set.
    EXPECT_EQ(std::getenv("AT_SPI_BUS_ADDRESS"), nullptr);
  }
}

TEST(AccessibilityBusWait, AnAddressTheUserSetIsLeftAndNothingAsked) {
  struct Case {
    const char* value;
    bool asked;
  };
  for (const Case c : {Case{"unix:path=/run/user/a11y-of-my-own", false}, Case{"", true}}) {
    SCOPED_TRACE(c.value);
    quorvan::testing::ScopedVariable given("AT_SPI_BUS_ADDRESS", std::string(c.value));
    TestClock clock;
    ScriptedLauncher launcher{{Outcome::answered}, true, &clock, {}};
    const auto waited = platform::waitForAccessibilityBus(std::ref(launcher), {}, clock.seam());
    EXPECT_EQ(!launcher.seen.empty(), c.asked);
    EXPECT_EQ(waited.result, c.asked ? Result::answered : Result::addressGiven);
    EXPECT_STREQ(std::getenv("AT_SPI_BUS_ADDRESS"), c.value);
  }
}

namespace {

// Owns `name` on a bus of the test's and leaves its first `silent` asks unanswered: as
// the launcher (org.a11y.Bus), it then gives `gives` for its address and says whether
// accessibility is switched on (`on`); as the registry, its ping is then answered by
// sd-bus itself.
class StandIn {
 public:
  StandIn(const std::string& address, const char* name, int silent, std::string gives = {}, bool on = true)
      : name_(name), silent_(silent), gives_(std::move(gives)), on_(on) {
    if (sd_bus_new(&bus_) < 0) return;
    if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0 ||
        sd_bus_add_filter(bus_, nullptr, &StandIn::onMessage, this) < 0 || sd_bus_request_name(bus_, name, 0) < 0) {
      bus_ = sd_bus_flush_close_unref(bus_);
      return;
    }
    serving_ = std::thread([this] {
      while (!stopping_) {
        if (sd_bus_process(bus_, nullptr) > 0) continue;
        sd_bus_wait(bus_, 50'000);
      }
    });
  }
  ~StandIn() {
    stopping_ = true;
    if (serving_.joinable()) serving_.join();
    if (bus_) sd_bus_flush_close_unref(bus_);
  }
  bool up() const { return bus_ != nullptr; }
  int asked() const { return asked_; }

 private:
  static int onMessage(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* me = static_cast<StandIn*>(self);
    const char* to = sd_bus_message_get_destination(m);
    const bool launcherAsk = sd_bus_message_is_method_call(m, "org.a11y.Bus", "GetAddress");
    const bool ping = sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Peer", "Ping");
    const bool switchAsk = sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "Get");
    if (!to || me->name_ != to || !(launcherAsk || ping || switchAsk)) return 0;
    if (++me->asked_ <= me->silent_) return 1;  // taken, never answered
    if (ping) return 0;
    if (launcherAsk) return sd_bus_reply_method_return(m, "s", me->gives_.c_str());
    const char* interface = nullptr;
    const char* property = nullptr;
    if (sd_bus_message_read(m, "ss", &interface, &property) < 0) return 0;
    // Only the switch for accessibility; a screen reader is never on here.
    return sd_bus_reply_method_return(m, "v", "b", me->on_ && std::string(property) == "IsEnabled");
  }

  sd_bus* bus_ = nullptr;
  std::string name_;
  int silent_;
  std::string gives_;
  bool on_;
  std::atomic<int> asked_{0};
  std::atomic<bool> stopping_{false};
  std::thread serving_;
};

constexpr const char* launcherName = "org.a11y.Bus";
constexpr const char* registryName = "org.a11y.atspi.Registry";

}  // namespace

TEST(AccessibilityBusLauncherAsker, RetriesASilentLauncherOrRegistryAndStopsWhereThereIsNone) {
  quorvan::testing::ScopedVariable unset("AT_SPI_BUS_ADDRESS", std::nullopt);
  quorvan::testing::ScopedVariable notAlways("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", std::nullopt);
  live::PrivateBus bus;
  if (bus.address.empty()) GTEST_SKIP() << "dbus-daemon cannot start here";
  // Tries short enough for the test; a bound the loaded machine never reaches, except
  // where giving up is what is shown.
  const platform::AccessibilityBusWaitLimits tries{120s, 200ms, 20ms};
  const platform::AccessibilityBusWaitLimits shortBound{2s, 200ms, 20ms};
  // The launcher gives the test's bus itself as the accessibility bus.
  const std::string accessibilityBus = bus.address;

  {
    SCOPED_TRACE("a launcher silent at its first two asks, then its registry at its first two");
    StandIn launcher(bus.address, launcherName, 2, accessibilityBus);
    StandIn registry(bus.address, registryName, 2);
    ASSERT_TRUE(launcher.up() && registry.up());
    platform::AccessibilityBusLauncherAsker asker(bus.address);
    const auto waited = platform::waitForAccessibilityBus(std::ref(asker), tries);
    EXPECT_EQ(waited.result, Result::answered) << waited.said;
    EXPECT_EQ(waited.said, accessibilityBus);
    // Two silent asks, the switch once, then one ask for the address per try.
    EXPECT_EQ(launcher.asked(), waited.asks + 1);
    EXPECT_EQ(registry.asked(), waited.asks - 2);
    EXPECT_GE(registry.asked(), 3);
    EXPECT_NE(waited.silence.find("its registry"), std::string::npos) << waited.silence;
  }
  {
    SCOPED_TRACE("a launcher and a registry that answer at once");
    StandIn launcher(bus.address, launcherName, 0, accessibilityBus);
    StandIn registry(bus.address, registryName, 0);
    ASSERT_TRUE(launcher.up() && registry.up());
    platform::AccessibilityBusLauncherAsker asker(bus.address);
    const auto waited = platform::waitForAccessibilityBus(std::ref(asker), tries);
    EXPECT_EQ(waited.result, Result::answered) << waited.said;
    EXPECT_EQ(waited.asks, 1);
    EXPECT_FALSE(platform::accessibilityBusWaitLine(waited).has_value());
  }
  for (const bool always : {false, true}) {
    SCOPED_TRACE(always ? "accessibility switched off, the app told to join always" : "accessibility switched off");
    std::optional<quorvan::testing::ScopedVariable> told;
    if (always) told.emplace("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", std::string("1"));
    StandIn launcher(bus.address, launcherName, 0, accessibilityBus, false);
    // A registry that would hold the start up, were it asked.
    StandIn registry(bus.address, registryName, always ? 0 : INT_MAX);
    ASSERT_TRUE(launcher.up() && registry.up());
    platform::AccessibilityBusLauncherAsker asker(bus.address);
    const auto waited = platform::waitForAccessibilityBus(std::ref(asker), tries);
    EXPECT_EQ(waited.result, always ? Result::answered : Result::switchedOff) << waited.said;
    EXPECT_EQ(waited.asks, 1);
    EXPECT_EQ(registry.asked(), always ? 1 : 0) << "the registry is started only where Qt will ask it";
    EXPECT_FALSE(platform::accessibilityBusWaitLine(waited).has_value());
  }
  {
    SCOPED_TRACE("a launcher that never answers");
    StandIn launcher(bus.address, launcherName, INT_MAX);
    ASSERT_TRUE(launcher.up());
    platform::AccessibilityBusLauncherAsker asker(bus.address);
    const auto waited = platform::waitForAccessibilityBus(std::ref(asker), shortBound);
    EXPECT_EQ(waited.result, Result::gaveUp) << waited.said;
    EXPECT_GE(waited.asks, 2);
    EXPECT_LE(waited.waited, shortBound.bound + 1s);
  }
  {
    SCOPED_TRACE("a launcher giving the address of a bus that takes no connection");
    quorvan::testing::TempDir dir;
    StandIn launcher(bus.address, launcherName, 0, "unix:path=" + (dir / "not-yet").string());
    ASSERT_TRUE(launcher.up());
    platform::AccessibilityBusLauncherAsker asker(bus.address);
    const auto waited = platform::waitForAccessibilityBus(std::ref(asker), shortBound);
    EXPECT_EQ(waited.result, Result::gaveUp) << waited.said;
    EXPECT_GE(launcher.asked(), 2) << "the launcher is asked again for its address";
    EXPECT_NE(waited.silence.find("took no connection"), std::string::npos) << waited.silence;
    EXPECT_LE(waited.waited, shortBound.bound + 1s);
  }
  {
    SCOPED_TRACE("a launcher whose bus has no registry, and can start none");
    StandIn launcher(bus.address, launcherName, 0, accessibilityBus);
    ASSERT_TRUE(launcher.up());
    platform::AccessibilityBusLauncherAsker asker(bus.address);
    const auto waited = platform::waitForAccessibilityBus(std::ref(asker), tries);
    EXPECT_EQ(waited.result, Result::noRegistry) << waited.said;
    EXPECT_EQ(waited.asks, 1);
  }
  {
    SCOPED_TRACE("no launcher on the bus (none is started)");
    platform::AccessibilityBusLauncherAsker asker(bus.address);
    const auto waited = platform::waitForAccessibilityBus(std::ref(asker), tries);
    EXPECT_EQ(waited.result, Result::absent) << waited.said;
    EXPECT_EQ(waited.asks, 1);
  }
  {
    SCOPED_TRACE("no bus at the address");
    quorvan::testing::TempDir dir;
    platform::AccessibilityBusLauncherAsker asker("unix:path=" + (dir / "no-bus").string());
    const auto waited = platform::waitForAccessibilityBus(std::ref(asker), tries);
    EXPECT_EQ(waited.result, Result::noSessionBus) << waited.said;
    EXPECT_EQ(waited.asks, 1);
  }
  EXPECT_EQ(std::getenv("AT_SPI_BUS_ADDRESS"), nullptr);
}
