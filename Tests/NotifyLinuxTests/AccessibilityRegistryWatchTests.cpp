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

TEST(AccessibilityRegistryWatch, ARegistryInALoopOfRestartsTakesTheAppInEachTimeButFillsNoLog) {
  Watched w;
  w.bus.apps = {":1.7"};
  w.watch.start();
  w.bus.timers[0].second();  // joined: the owner is watched
  ASSERT_TRUE(w.said.empty());
  // One row a restart, in order: whether the new registry refuses the app, whether a
  // line is said (the 1st, 2nd, 4th, 8th, 16th restart; else only a change: the first
  // refusal after a taking in, the taking in after a refusal), and a part of it.
  struct Row {
    bool refused;
    bool said;
    const char* part;
  };
  const std::vector<Row> rows{
      {false, true, "once the registry was started again (a new registry"},                       // 1
      {false, true, "the 2nd time since the app's start (said again at the 4th)"},                // 2
      {false, false, ""},                                                                         // 3
      {false, true, "the 4th time since the app's start (said again at the 8th)"},                // 4
      {false, false, ""},                                                                         // 5
      {true, true, "the 6th time since the app's start (said again at the 12th) (a new registry"},  // 6: refused
      {true, false, ""},                                                                          // 7: refused again
      {true, true, "the 8th time"},                                                               // 8
      {true, false, ""},                                                                          // 9
      {false, true, "the 10th time since the app's start (said again at the 20th)"},              // 10: in at last
      {false, false, ""},                                                                         // 11
      {false, false, ""},  {false, false, ""}, {false, false, ""}, {false, false, ""},            // 12-15
      {false, true, "the 16th time since the app's start (said again at the 32nd)"},              // 16
      {false, false, ""},                                                                         // 17
  };
  int taken = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    SCOPED_TRACE("restart " + std::to_string(i + 1));
    w.bus.embedError = row.refused ? "org.freedesktop.DBus.Error.NoReply: gone" : "";
    const auto before = w.said.size();
    w.bus.registryRestarted();
    if (!row.refused) ++taken;
    EXPECT_EQ(w.watch.embeds(), taken) << "every new registry that will is asked to take the app in";
    EXPECT_EQ(std::count(w.bus.apps.begin(), w.bus.apps.end(), ":1.7"), row.refused ? 0 : 1)
        << "and lists it once";
    if (row.said) {
      ASSERT_EQ(w.said.size(), before + 1);
      EXPECT_NE(w.said.back().find(row.part), std::string::npos) << w.said.back();
      EXPECT_NE(w.said.back().find(row.refused ? "would not take it in" : "take it in again, and it did"),
                std::string::npos)
          << w.said.back();
    } else {
      EXPECT_EQ(w.said.size(), before) << w.said.back();
    }
  }
  // A start look still due says what it finds, restarts or not.
  w.bus.apps.clear();
  w.bus.timers[1].second();
  EXPECT_NE(w.said.back().find("10 s after the start"), std::string::npos) << w.said.back();
}

TEST(AccessibilityRegistryWatch, ALookToSayIsNotReplacedByAQuietOneWhileAnotherIsUnderWay) {
  Watched w;
  w.bus.apps = {":1.7"};
  w.watch.start();
  w.bus.timers[0].second();
  w.bus.registryRestarted();  // 1st: said
  w.bus.registryRestarted();  // 2nd: said
  w.bus.holdAsks = true;
  w.bus.timers[1].second();  // a look under way at the 2nd registry
  w.bus.apps.clear();
  w.bus.ownerChanged("");
  w.bus.ownerChanged(":1.100");  // 3rd: quiet, kept for after
  w.bus.ownerChanged("");
  w.bus.ownerChanged(":1.101");  // 4th: said, replaces the quiet one
  w.bus.ownerChanged("");
  w.bus.ownerChanged(":1.102");  // 5th: quiet, does not replace the said one
  w.bus.holdAsks = false;
  const auto before = w.said.size();
  w.bus.heldAsks.front()();
  ASSERT_EQ(w.said.size(), before + 1);
  EXPECT_NE(w.said.back().find("the 4th time"), std::string::npos) << w.said.back();
  EXPECT_EQ(std::count(w.bus.apps.begin(), w.bus.apps.end(), ":1.7"), 1);
}
