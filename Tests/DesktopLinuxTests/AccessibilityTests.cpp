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
  auto attributesOfWindow = [&](const AXWalkPolicy& p) {
    auto snap = AXTreeWalk::snapshot(bus, {2}, Instant(0), p);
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

TEST(BrowserAddress, FirstWebAreaWithAnAddressWinsAndAPageWithoutOneWakesTheTreeOnce) {
  FakeBus bus;
  auto frame = FakeElement::make("AXWebArea");  // an embedded frame still loading
  auto page = FakeElement::make("AXWebArea");
  page->url = "https://example.org/report";
  auto deep = FakeElement::make("AXGroup", {}, {FakeElement::make("AXGroup", {}, {frame, page})});
  auto window = FakeElement::make("AXWindow", {}, {deep});
  window->active = true;
  auto background = FakeElement::make("AXWindow");
  bus.apps[50] = FakeElement::make("AXApplication", {}, {background, window});
  EXPECT_EQ(LiveBrowserURL::read(bus, 50), "https://example.org/report");

  // Twelve levels are searched, not thirteen.
  std::shared_ptr<FakeElement> chain = page;
  for (int i = 0; i < 11; ++i) chain = FakeElement::make("AXGroup", {}, {chain});
  EXPECT_TRUE(LiveBrowserURL::webAreaURL(*chain, 0));
  EXPECT_FALSE(LiveBrowserURL::webAreaURL(*FakeElement::make("AXGroup", {}, {chain}), 0));

  // No web area at all: the tree is woken once per process and the hook is told.
  auto bare = FakeElement::make("AXWindow");
  bare->active = true;
  auto bareApp = FakeElement::make("AXApplication", {}, {bare});
  bus.apps[51] = bareApp;
  std::vector<std::int32_t> told;
  LiveBrowserURL::setOnWake([&](std::int32_t pid) { told.push_back(pid); });
  EXPECT_FALSE(LiveBrowserURL::read(bus, 51));
  EXPECT_FALSE(LiveBrowserURL::read(bus, 51));
  EXPECT_EQ(bareApp->wakes, 1);
  EXPECT_EQ(told, std::vector<std::int32_t>{51});
  LiveBrowserURL::setOnWake(nullptr);
  // A page with a web area but no address yet is not woken.
  bare->children = {FakeElement::make("AXWebArea")};
  bus.apps[52] = bareApp;
  EXPECT_FALSE(LiveBrowserURL::read(bus, 52));
  EXPECT_EQ(bareApp->wakes, 1);
  EXPECT_FALSE(LiveBrowserURL::read(bus, 0));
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
