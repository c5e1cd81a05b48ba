// The apps' watch that they stay among the accessibility registry's apps, over a bus of
// the test's own: what a look asks and says for each answer of the registry, a registry
// that leaves and comes back, and the start's looks, which end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "Platforms/Linux/NotifyLinux/AccessibilityRegistryWatch.h"

using namespace quorvan;
using namespace std::chrono_literals;
using platform::AccessibilityRegistryApps;
using platform::AccessibilityRegistryWatch;

namespace {

// The accessibility bus as the registry and the toolkit leave it: answers at once from
// what the test sets, the owner changes handed on when the test makes them, and the
// timers kept until the test runs them.
struct FakeBus final : platform::AccessibilityRegistryBus {
  std::string self = ":1.7";        // empty: the toolkit has not joined the bus
  std::vector<std::string> apps;    // the registry's list
  std::string appsError;            // the registry's answer to a list ask, when it is an error
  std::string embedError;           // the registry's answer to an Embed, when it is an error
  bool holdAsks = false;            // a list ask answered only when the test says (a busy registry)
  std::vector<std::function<void()>> heldAsks;
  int asks = 0;
  int embedsAsked = 0;
  int watches = 0;
  std::function<void(const std::string&)> ownerChanged;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;

  std::string ownName() override { return self; }
  void watchRegistryOwner(std::function<void(const std::string&)> changed) override {
    ++watches;
    ownerChanged = std::move(changed);
  }
  void askApps(std::function<void(AccessibilityRegistryApps)> answer) override {
    ++asks;
    // The list as it is when the ask is made, answered now or when the test lets it.
    auto reply = [answer = std::move(answer), list = appsError.empty() ? AccessibilityRegistryApps{apps, {}}
                                                                      : AccessibilityRegistryApps{{}, appsError}] {
      answer(list);
    };
    if (holdAsks) {
      heldAsks.push_back(std::move(reply));
    } else {
      reply();
    }
  }
  void embed(std::function<void(const std::string&)> done) override {
    ++embedsAsked;
    if (embedError.empty()) apps.push_back(self);
    done(embedError);
  }
  void later(std::chrono::milliseconds after, std::function<void()> then) override {
    timers.emplace_back(after, std::move(then));
  }
  // A new registry: it keeps no list of the apps before it.
  void registryRestarted() {
    apps.clear();
    ownerChanged("");
    ownerChanged(":1.99");
  }
};

struct Watched {
  FakeBus bus;
  std::vector<std::string> said;
  AccessibilityRegistryWatch watch{bus, [this](const std::string& line) { said.push_back(line); }};
};

}  // namespace

TEST(AccessibilityRegistryWatch, ALookTakesTheAppInOnlyWhenTheRegistryLacksItAndSaysOnlyWhatWentWrong) {
  struct Case {
    const char* name;
    bool joined;
    std::vector<std::string> apps;
    std::string appsError;
    std::string embedError;
    int embeds;           // asked of the registry
    bool inRegistry;      // after the look
    const char* said;     // a part of the one line said; empty: nothing said
  };
  const std::vector<Case> cases{
      {"among its apps", true, {":1.3", ":1.7"}, "", "", 0, true, ""},
      {"absent (Qt's one ask went unanswered)", true, {":1.3"}, "", "", 1, true,
       "not among the accessibility registry's apps 3 s after the start; asked the registry to take it in again, "
       "and it did"},
      {"absent from an empty list", true, {}, "", "", 1, true, "take it in again, and it did"},
      {"absent, and the Embed refused", true, {":1.3"}, "", "org.freedesktop.DBus.Error.NoReply: late", 1, false,
       "the registry would not take it in (org.freedesktop.DBus.Error.NoReply: late); asking again at the next look"},
      {"the list cannot be had", true, {}, "org.freedesktop.DBus.Error.Timeout: slow", "", 0, false,
       "could not ask the accessibility registry for its apps 3 s after the start (org.freedesktop.DBus.Error.Timeout: "
       "slow); asking again at the next look"},
      {"Qt not on the accessibility bus (yet, or switched off)", false, {}, "", "", 0, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watched w;
    if (!c.joined) w.bus.self.clear();
    w.bus.apps = c.apps;
    w.bus.appsError = c.appsError;
    w.bus.embedError = c.embedError;
    w.watch.start();
    w.bus.timers.front().second();
    EXPECT_EQ(w.bus.embedsAsked, c.embeds);
    EXPECT_EQ(w.bus.asks, c.joined ? 1 : 0) << "a look before Qt joined the bus asks nothing (and starts no registry)";
    EXPECT_EQ(c.joined && std::find(w.bus.apps.begin(), w.bus.apps.end(), ":1.7") != w.bus.apps.end(), c.inRegistry);
    if (std::string(c.said).empty()) {
      EXPECT_TRUE(w.said.empty()) << w.said.front();
    } else {
      ASSERT_EQ(w.said.size(), 1U);
      EXPECT_NE(w.said[0].find(c.said), std::string::npos) << w.said[0];
    }
  }
}

TEST(AccessibilityRegistryWatch, AFailedLookIsMadeAgainAtTheNextAndTheOwnerIsWatchedOnce) {
  Watched w;
  w.bus.embedError = "org.a11y.atspi.Error: busy";
  w.watch.start();
  w.bus.timers[0].second();
  EXPECT_EQ(w.watch.embeds(), 0);
  w.bus.embedError.clear();
  w.bus.timers[1].second();
  EXPECT_EQ(w.watch.embeds(), 1) << "the refused app is taken in at the next look";
  ASSERT_EQ(w.said.size(), 2U);
  EXPECT_NE(w.said[1].find("10 s after the start; asked the registry to take it in again, and it did"), std::string::npos)
      << w.said[1];
  // Once in, the later looks find it and say nothing.
  for (std::size_t i = 2; i < w.bus.timers.size(); ++i) w.bus.timers[i].second();
  EXPECT_EQ(w.bus.embedsAsked, 2);
  EXPECT_EQ(w.said.size(), 2U);
  EXPECT_EQ(w.bus.watches, 1);
}

TEST(AccessibilityRegistryWatch, ARegistryThatLeftIsWaitedForAndTheNewOneTakesTheAppInAgain) {
  Watched w;
  w.bus.apps = {":1.7"};
  w.watch.start();
  w.bus.timers[0].second();
  ASSERT_TRUE(w.bus.ownerChanged) << "the owner is watched once the bus is joined";
  EXPECT_EQ(w.bus.embedsAsked, 0);

  // Gone: no look asks the bus (which would start a registry of its own accord).
  w.bus.apps.clear();
  w.bus.ownerChanged("");
  w.bus.timers[1].second();
  EXPECT_EQ(w.bus.asks, 1) << "a look while the registry is gone asks nothing";
  EXPECT_TRUE(w.said.empty());

  // Its next owner keeps no list: the app is taken in, and says why.
  w.bus.ownerChanged(":1.99");
  EXPECT_EQ(w.bus.embedsAsked, 1);
  ASSERT_EQ(w.said.size(), 1U);
  EXPECT_NE(w.said[0].find("once the registry was started again"), std::string::npos) << w.said[0];

  // A restart after the start's looks are spent is heard all the same.
  for (std::size_t i = 2; i < w.bus.timers.size(); ++i) w.bus.timers[i].second();
  w.bus.registryRestarted();
  EXPECT_EQ(w.watch.embeds(), 2);
  // And a refusal then says it waits for the next registry, there being no look left.
  w.bus.embedError = "org.freedesktop.DBus.Error.NoReply: late";
  w.bus.registryRestarted();
  EXPECT_NE(w.said.back().find("asking again when a registry is next started"), std::string::npos) << w.said.back();
}

TEST(AccessibilityRegistryWatch, ARestartDuringALookIsLookedAtOnceThatLookIsDone) {
  Watched w;
  w.bus.apps = {":1.7"};
  w.watch.start();
  w.bus.timers[0].second();  // joined: the owner is watched
  w.bus.holdAsks = true;
  w.bus.timers[1].second();  // the old registry is asked, and has the app
  ASSERT_EQ(w.bus.heldAsks.size(), 1U);
  w.bus.registryRestarted();  // ...and is replaced before its answer comes
  EXPECT_EQ(w.bus.asks, 2) << "no second ask while one is under way";
  w.bus.holdAsks = false;
  w.bus.heldAsks.front()();  // the old answer: the app was there
  EXPECT_EQ(w.bus.asks, 3) << "the restart is looked at once the look under way is done";
  EXPECT_EQ(w.watch.embeds(), 1) << "the new registry, which lacks the app, takes it in";
}

TEST(AccessibilityRegistryWatch, TheStartsLooksComeAtGrowingGapsAndEnd) {
  Watched w;
  w.watch.start();
  const auto looks = AccessibilityRegistryWatch::startLooks();
  ASSERT_EQ(w.bus.timers.size(), looks.size()) << "every look is planned at the start; none plans another";
  std::chrono::milliseconds last{0}, lastGap{0};
  for (const auto& [at, run] : w.bus.timers) {
    EXPECT_GT(at - last, lastGap) << "each gap longer than the one before";
    lastGap = at - last;
    last = at;
  }
  EXPECT_LE(looks.size(), 6U);
  EXPECT_GE(looks.front(), 1s) << "Qt joins the bus a moment after the application is made";
  EXPECT_LE(looks.back(), 5min);
  for (auto& [at, run] : w.bus.timers) run();
  EXPECT_EQ(w.bus.timers.size(), looks.size()) << "no look plans another: an app at rest wakes no more";
}
