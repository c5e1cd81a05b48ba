// The accessibility walk, the page-address search and the private-window checks, on
// trees made in the test.
#include <gtest/gtest.h>

#include "DesktopLinuxTests/FakeAccessibility.h"
#include "Platforms/Linux/DesktopLinux/AXTreeWalk.h"
#include "Platforms/Linux/DesktopLinux/LiveBrowser.h"
#include "QuorvanEngine/MeetingPlatform/MeetingTelemetry.h"

namespace quorvan::platform {
namespace {

using engine::Instant;
using testing::FakeBus;
using testing::FakeElement;

AXWalkPolicy policy(std::int64_t depth = 10, std::int64_t nodes = 100) {
  AXWalkPolicy p;
  p.maxDepth = depth;
  p.maxNodes = nodes;
  p.budgetSeconds = 5;
  p.maxValueChars = 40;
  p.messagingTimeout = 0.5f;
  return p;
}

// An app with two windows, the first holding a button under a group.
std::shared_ptr<FakeElement> app(const std::string& name) {
  auto button = FakeElement::make("AXButton", {{"AXTitle", std::string("Send")}});
  auto group = FakeElement::make("AXGroup", {}, {button});
  auto first = FakeElement::make("AXWindow", {{"AXTitle", std::string("Inbox")}}, {group});
  auto second = FakeElement::make("AXWindow", {{"AXTitle", std::string("Secret Notes")}});
  return FakeElement::make("AXApplication", {{"AXTitle", name}}, {first, second});
}

std::vector<std::string> paths(const engine::AXTreeSnapshot& s) {
  std::vector<std::string> out;
  for (const auto& n : s.nodes) out.push_back(n.path);
  return out;
}

TEST(AccessibilityWalk, WalksPreOrderWithinTheCaps) {
  FakeBus bus;
  bus.apps[20] = app("Mail");
  bus.apps[10] = app("Chat");
  auto full = AXTreeWalk::snapshot(bus, {20, 10}, Instant(5), policy());
  EXPECT_EQ(full.pids, (std::vector<std::int32_t>{10, 20}));
  EXPECT_EQ(paths(full), (std::vector<std::string>{"p10", "p10/w0", "p10/w0/0", "p10/w0/0/0", "p10/w1", "p20", "p20/w0",
                                                   "p20/w0/0", "p20/w0/0/0", "p20/w1"}));
  EXPECT_FALSE(full.truncated);
  EXPECT_EQ(full.nodes[3].role, "AXButton");
  EXPECT_EQ(full.nodes[3].attributes.at("AXTitle"), "Send");

  // Depth 0: applications and windows only.
  EXPECT_EQ(paths(AXTreeWalk::snapshot(bus, {10}, Instant(5), policy(0))),
            (std::vector<std::string>{"p10", "p10/w0", "p10/w1"}));
  // One node: the first pid's application, truncated.
  auto one = AXTreeWalk::snapshot(bus, {20, 10}, Instant(5), policy(10, 1));
  EXPECT_EQ(paths(one), std::vector<std::string>{"p10"});
  EXPECT_TRUE(one.truncated);

  // Titles are compared lower-cased against the list as written.
  auto skipping = policy();
  skipping.skipWindowTitles = {"secret", "", "INBOX"};
  EXPECT_EQ(paths(AXTreeWalk::snapshot(bus, {10}, Instant(5), skipping)),
            (std::vector<std::string>{"p10", "p10/w0", "p10/w0/0", "p10/w0/0/0"}));
  // A word beyond the shortened title does not skip.
  skipping.maxValueChars = 3;
  EXPECT_EQ(AXTreeWalk::snapshot(bus, {10}, Instant(5), skipping).nodes.size(), 5u);

  // A process without an application on the bus yields nothing.
  EXPECT_TRUE(AXTreeWalk::snapshot(bus, {99}, Instant(5), policy()).nodes.empty());
}

TEST(AccessibilityWalk, ValuesBecomeShortTexts) {
  auto p = policy();
  p.maxValueChars = 4;
  struct Case {
    AXValue value;
    std::optional<std::string> text;
  } cases[] = {
      {std::string("abcdefghij"), "abcd…"},
      {std::string("abcd"), "abcd"},
      {std::string("héllo wörld"), "héll…"},
      {AXNumber{"123456"}, "123456"},
      {AXPoint{1.5, -2.5}, "(2,-3)"},
      {AXSize{10.4, 20.6}, "10x21"},
      {AXRect{10, 20, -4, 6}, "(6,20 4x6)"},
      {AXRange{3, 9}, "[3,9]"},
      {std::vector<std::string>{"a", "b", "c"}, "a|b|…"},
      {std::vector<std::string>{}, std::nullopt},
      {std::vector<std::variant<std::string, AXNumber>>{std::string("a"), AXNumber{"1"}}, std::nullopt},
      {AXPoint{std::nan(""), 1}, std::nullopt},
      {std::monostate{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(AXTreeWalk::stringify(c.value, p), c.text);

  // An empty role leaves the role empty; the node stays while another attribute has text.
  FakeBus bus;
  auto odd = FakeElement::make("", {{"AXRole", std::string("")}, {"AXDescription", std::string("hint")},
                                    {"AXMixed", std::vector<std::variant<std::string, AXNumber>>{std::string("x")}}});
  odd->active = true;
  bus.apps[1] = FakeElement::make("AXApplication", {}, {odd});
  auto s = AXTreeWalk::snapshot(bus, {1}, Instant(0), policy());
  ASSERT_EQ(s.nodes.size(), 2u);
  EXPECT_EQ(s.nodes[1].role, "");
  EXPECT_EQ(s.nodes[1].attributes, (std::map<std::string, std::string>{{"AXDescription", "hint"}}));
  // Geometry only when asked; an allow list limits the names read.
  auto boxed = FakeElement::make("AXWindow", {{"AXFrame", AXRect{0, 0, 10, 10}}, {"AXTitle", std::string("W")}});
  bus.apps[2] = FakeElement::make("AXApplication", {}, {boxed});
  auto attributesOfWindow = [&](const AXWalkPolicy& walkPolicy) {
    auto snap = AXTreeWalk::snapshot(bus, {2}, Instant(0), walkPolicy);
    return snap.nodes.size() == 2 ? snap.nodes[1].attributes : std::map<std::string, std::string>{{"?", "?"}};
  };
  EXPECT_EQ(attributesOfWindow(policy()), (std::map<std::string, std::string>{{"AXTitle", "W"}}));
  auto geometry = policy();
  geometry.includeGeometry = true;
  EXPECT_EQ(attributesOfWindow(geometry),
            (std::map<std::string, std::string>{{"AXFrame", "(0,0 10x10)"}, {"AXTitle", "W"}}));
  // Only the listed names are read: the application, without a title, yields no node.
  geometry.attributeAllowList = std::vector<std::string>{"AXTitle"};
  auto allowed = AXTreeWalk::snapshot(bus, {2}, Instant(0), geometry);
  ASSERT_EQ(allowed.nodes.size(), 1u);
  EXPECT_EQ(allowed.nodes[0].path, "p2/w0");
  EXPECT_EQ(allowed.nodes[0].role, "");
  EXPECT_EQ(allowed.nodes[0].attributes, (std::map<std::string, std::string>{{"AXTitle", "W"}}));
}

TEST(AccessibilityWalk, RunningPastTheBudgetFailsTheWalk) {
  FakeBus bus;
  auto slow = app("Slow");
  slow->children[0]->delaySeconds = 0.05;
  bus.apps[1] = slow;
  auto p = policy();
  p.budgetSeconds = 0.01;
  try {
    AXTreeWalk::snapshot(bus, {1}, Instant(0), p);
    FAIL() << "no time-out";
  } catch (const engine::TelemetryError& e) {
    EXPECT_EQ(e.kind(), engine::TelemetryError::Kind::walkTimedOut);
  }
}

// A browser frame (an accessible window) titled `title` at `box`, holding one page.
std::shared_ptr<FakeElement> browserFrame(const std::string& title, AXRect box, std::optional<std::string> url,
                                          bool active = false) {
  auto page = FakeElement::make("AXWebArea");
  page->url = std::move(url);
  auto frame = FakeElement::make("AXWindow", {{"AXTitle", title}}, {FakeElement::make("AXGroup", {}, {page})});
  frame->box = box;
  frame->active = active;
  return frame;
}

TEST(BrowserAddress, FirstWebAreaWithAnAddressWinsAndAPageWithoutOneWakesTheTreeOnce) {
  FakeBus bus;
  auto frame = FakeElement::make("AXWebArea");  // an embedded frame still loading
  auto page = FakeElement::make("AXWebArea");
  page->url = "https://example.org/report";
  auto deep = FakeElement::make("AXGroup", {}, {FakeElement::make("AXGroup", {}, {frame, page})});
  auto window = FakeElement::make("AXWindow", {{"AXTitle", std::string("Report - Chromium")}}, {deep});
  window->active = true;
  auto background = FakeElement::make("AXWindow", {{"AXTitle", std::string("Other - Chromium")}});
  bus.apps[50] = FakeElement::make("AXApplication", {}, {background, window});
  EXPECT_EQ(LiveBrowserURL::read(bus, {50, "Report - Chromium", std::nullopt, true}).url, "https://example.org/report");

  // Twelve levels are searched, not thirteen.
  std::shared_ptr<FakeElement> chain = page;
  for (int i = 0; i < 11; ++i) chain = FakeElement::make("AXGroup", {}, {chain});
  EXPECT_TRUE(LiveBrowserURL::webAreaURL(*chain, 0));
  EXPECT_FALSE(LiveBrowserURL::webAreaURL(*FakeElement::make("AXGroup", {}, {chain}), 0));

  // No web area at all: the tree is woken once per process and the hook is told.
  auto bare = FakeElement::make("AXWindow", {{"AXTitle", std::string("Bare")}});
  bare->active = true;
  auto bareApp = FakeElement::make("AXApplication", {}, {bare});
  bus.apps[51] = bareApp;
  std::vector<std::int32_t> told;
  LiveBrowserURL::setOnWake([&](std::int32_t pid) { told.push_back(pid); });
  EXPECT_FALSE(LiveBrowserURL::read(bus, {51, "Bare", std::nullopt, true}).url);
  EXPECT_FALSE(LiveBrowserURL::read(bus, {51, "Bare", std::nullopt, true}).url);
  EXPECT_EQ(bareApp->wakes, 1);
  EXPECT_EQ(told, std::vector<std::int32_t>{51});
  LiveBrowserURL::setOnWake(nullptr);
  // A page with a web area but no address yet is not woken.
  bare->children = {FakeElement::make("AXWebArea")};
  bus.apps[52] = bareApp;
  const auto loading = LiveBrowserURL::read(bus, {52, "Bare", std::nullopt, true});
  EXPECT_FALSE(loading.url);
  EXPECT_EQ(loading.why, "the page has no address yet");
  EXPECT_EQ(bareApp->wakes, 1);
  EXPECT_FALSE(LiveBrowserURL::read(bus, {0, "Bare", std::nullopt, true}).url);
  EXPECT_FALSE(LiveBrowserURL::read(bus, {53, "Bare", std::nullopt, true}).url);
}

// One browser process, several windows: each X window gets the address of its own
// frame, matched by title, then size and place, then (in front) the active mark; a
// window that matches no frame, or frames showing different pages, gets none.
TEST(BrowserAddress, EachWindowOfOneProcessReadsItsOwnFrame) {
  const AXRect left{10, 10, 1050, 780}, right{20, 20, 1050, 780}, small{40, 40, 800, 600};
  // Firefox's frame lies below its title bar: the same window, 19 px lower on the bus.
  const AXRect maxX{0, 38, 1280, 781}, maxBus{0, 19, 1280, 781};
  struct Case {
    const char* what;
    std::vector<std::shared_ptr<FakeElement>> frames;
    LiveBrowserURL::Window window;
    std::optional<std::string> url;
  };
  const auto a = [](AXRect box, bool active = false) { return browserFrame("Alpha - Chromium", box, "https://a.example/", active); };
  const auto b = [](AXRect box, bool active = false) { return browserFrame("Beta - Chromium", box, "https://b.example/", active); };
  const auto same = [](const char* url, AXRect box, bool active = false) {
    return browserFrame("Mozilla Firefox", box, url, active);
  };
  const Case cases[] = {
      // kept: each window its own page
      {"the second window, not in front, by its title", {a(left, true), b(right)}, {7, "Beta - Chromium", right, false},
       "https://b.example/"},
      {"the first window, in front, by its title", {a(left, true), b(right)}, {7, "Alpha - Chromium", left, true},
       "https://a.example/"},
      {"the first window while the second is active", {a(left), b(right, true)}, {7, "Alpha - Chromium", left, false},
       "https://a.example/"},
      {"three windows, the last", {a(left), b(right), browserFrame("Gamma - Chromium", small, "https://c.example/")},
       {7, "Gamma - Chromium", small, false}, "https://c.example/"},
      {"alike titles told apart by size", {same("https://one.example/", left), same("https://two.example/", small)},
       {7, "Mozilla Firefox", small, false}, "https://two.example/"},
      {"alike titles and sizes told apart by place", {same("https://one.example/", left), same("https://two.example/", {400, 300, 1050, 780})},
       {7, "Mozilla Firefox", AXRect{410, 320, 1050, 780}, false}, "https://two.example/"},
      {"alike windows, the one in front by the active mark",
       {same("https://one.example/", maxBus), same("https://two.example/", maxBus, true)}, {7, "Mozilla Firefox", maxX, true},
       "https://two.example/"},
      {"alike windows showing one page", {same("https://one.example/", maxBus), same("https://one.example/", maxBus)},
       {7, "Mozilla Firefox", maxX, false}, "https://one.example/"},
      {"a title changed since: the one frame of its size and place", {a(left), b(small)}, {7, "Alpha, reloaded - Chromium", left, false},
       "https://a.example/"},
      // stopped: no frame is the window, or which one is cannot be told
      {"no frame of its title nor its box", {a(left), b(right)}, {7, "Delta - Chromium", small, false}, std::nullopt},
      {"a changed title where two frames share its box", {a(maxBus), b(maxBus)}, {7, "Other - Chromium", maxX, false}, std::nullopt},
      {"alike windows behind, showing different pages",
       {same("https://one.example/", maxBus), same("https://two.example/", maxBus, true)}, {7, "Mozilla Firefox", maxX, false},
       std::nullopt},
      {"an application without windows", {}, {7, "Alpha - Chromium", left, true}, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeBus bus;
    bus.apps[7] = FakeElement::make("AXApplication", {}, c.frames);
    const auto reading = LiveBrowserURL::read(bus, c.window);
    EXPECT_EQ(reading.url, c.url) << c.what;
    EXPECT_EQ(reading.why.empty(), c.url.has_value()) << c.what << ": " << reading.why;
  }
}

TEST(AccessibilityRoles, AtSpiRoleNamesMapToTheSystemsNames) {
  EXPECT_EQ(AccessibleRoles::name("document web"), "AXWebArea");
  EXPECT_EQ(AccessibleRoles::name("label"), "AXStaticText");
  EXPECT_EQ(AccessibleRoles::name("push button"), "AXButton");
  EXPECT_EQ(AccessibleRoles::name("frame"), "AXWindow");
  EXPECT_EQ(AccessibleRoles::name("unknown role"), "unknown role");
}

}  // namespace
}  // namespace quorvan::platform
