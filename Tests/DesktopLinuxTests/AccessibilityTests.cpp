// The accessibility walk, the page-address search and the private-window checks, on
// trees made in the test.
#include <gtest/gtest.h>

#include <cmath>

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

// A document as the browsers put it on the bus: its address, and whether it is drawn.
std::shared_ptr<FakeElement> document(std::optional<std::string> url, bool showing = true,
                                      std::vector<std::shared_ptr<FakeElement>> inside = {}) {
  auto d = FakeElement::make("AXWebArea", {}, std::move(inside));
  d->url = std::move(url);
  d->showing = showing;
  return d;
}

// The page a window shows, whatever the number of its tabs. Firefox keeps each tab's
// document under the frame (each in a scroll pane of its own, as on the bus) and marks
// the one in front as showing; Chromium holds the shown one alone. Documents that
// cannot be told apart are never resolved by their order.
TEST(BrowserAddress, TheShownTabsDocumentIsTheWindowsPage) {
  using Docs = std::vector<std::shared_ptr<FakeElement>>;
  const auto tab = [](std::shared_ptr<FakeElement> d) {
    return FakeElement::make("AXScrollArea", {}, {FakeElement::make("internal frame", {}, {d})});
  };
  const std::string one = "http://127.0.0.1:8000/plain.html", two = "http://127.0.0.2:8000/listed.html",
                    three = "http://127.0.0.1:8000/third.html";
  struct Case {
    const char* what;
    Docs documents;
    std::optional<std::string> url;
    std::string why;  // when there is no address
  };
  const Case cases[] = {
      // kept: the one document drawn
      {"the second of three tabs in front", {document(one, false), document(two), document(three, false)}, two, ""},
      {"the first of three tabs in front", {document(one), document(two, false), document(three, false)}, one, ""},
      {"the last tab in front", {document(one, false), document(two, false), document(three)}, three, ""},
      {"a later tab of a window opened at the home page, the preloaded new tab behind",
       {document("about:home", false), document(one), document("about:newtab", false)}, one, ""},
      {"Chromium: the shown tab's document alone", {document(one)}, one, ""},
      {"a document that marks nothing, alone in its frame", {document(one, false)}, one, ""},
      {"a page framed by the shown one is never the window's page", {document(one, true, {document(two)}), document(three, false)},
       one, ""},
      {"two documents drawn, one address", {document(one), document(one)}, one, ""},
      // stopped: no document, or which one is in front cannot be told
      {"two tabs drawn at different pages", {document(one), document(two), document(three, false)}, std::nullopt,
       "2 pages of the window are marked as shown, so which tab is in front cannot be told"},
      {"several tabs, none drawn", {document(one, false), document(two, false)}, std::nullopt,
       "none of the window's 2 pages is marked as the one shown, so which tab is in front cannot be told"},
      {"the tab in front has no address yet, the others have", {document(one, false), document(std::nullopt)},
       std::nullopt, "the page has no address yet"},
      {"a drawn document without an address beside one with", {document(std::nullopt), document(one)}, std::nullopt,
       "2 pages of the window are marked as shown, so which tab is in front cannot be told"},
      {"an empty address is none", {document(""), document(one, false)}, std::nullopt, "the page has no address yet"},
  };
  for (const auto& c : cases) {
    FakeBus bus;
    std::vector<std::shared_ptr<FakeElement>> panes;
    for (const auto& d : c.documents) panes.push_back(tab(d));
    auto frame = FakeElement::make("AXWindow", {{"AXTitle", std::string("Tab - Mozilla Firefox")}},
                                   {FakeElement::make("AXGroup", {}, {FakeElement::make("AXGroup", {}, panes)})});
    frame->active = true;
    bus.apps[50] = FakeElement::make("AXApplication", {}, {frame});
    const auto reading = LiveBrowserURL::read(bus, {50, "Tab - Mozilla Firefox", std::nullopt, true});
    EXPECT_EQ(reading.url, c.url) << c.what;
    EXPECT_EQ(reading.why, c.why) << c.what;
  }

  // Twelve levels are searched, not thirteen.
  std::shared_ptr<FakeElement> chain = document(one);
  for (int i = 0; i < 11; ++i) chain = FakeElement::make("AXGroup", {}, {chain});
  EXPECT_EQ(LiveBrowserURL::shownPage(*chain).url, one);
  EXPECT_FALSE(LiveBrowserURL::shownPage(*FakeElement::make("AXGroup", {}, {chain})).hasDocument);
}

// The pages the shown page frames (iframes, frames of frames too) are read with their
// addresses and places, to be judged as pages of their own; a background tab's frames
// are not the window's. Frames that cannot be read give one page of no address and no
// place, which keeps the window out.
TEST(BrowserAddress, ThePagesTheShownPageFramesAreReadWithTheirAddressesAndPlaces) {
  using Frames = std::vector<LiveBrowserURL::FramedPage>;
  const std::string host = "http://127.0.0.1:8000/host.html", listed = "http://127.0.0.2:8000/listed.html",
                    other = "http://127.0.0.1:8000/other.html";
  const AXRect box{100, 300, 900, 200}, inner{120, 320, 400, 100};
  const auto framed = [](std::optional<std::string> url, std::optional<AXRect> at,
                         std::vector<std::shared_ptr<FakeElement>> inside = {}) {
    auto d = document(std::move(url), true, std::move(inside));
    d->box = at;
    return FakeElement::make("internal frame", {}, {d});
  };
  const auto unreadable = [] {
    auto g = FakeElement::make("AXGroup");
    g->unreadable = true;
    return g;
  };
  struct Case {
    const char* what;
    std::vector<std::shared_ptr<FakeElement>> tabs;
    Frames frames;
  };
  const auto same = [](const Frames& a, const Frames& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].url != b[i].url || a[i].box.has_value() != b[i].box.has_value()) return false;
      if (a[i].box && (a[i].box->x != b[i].box->x || a[i].box->y != b[i].box->y ||
                       a[i].box->width != b[i].box->width || a[i].box->height != b[i].box->height))
        return false;
    }
    return true;
  };
  const Case cases[] = {
      {"a page framing none", {document(host)}, {}},
      {"a page framing a listed site", {document(host, true, {FakeElement::make("AXGroup", {}, {framed(listed, box)})})},
       {{listed, box}}},
      {"a frame inside a frame", {document(host, true, {framed(other, box, {framed(listed, inner)})})},
       {{other, box}, {listed, inner}}},
      {"a frame of no address, nowhere known", {document(host, true, {framed(std::nullopt, std::nullopt)})},
       {{std::nullopt, std::nullopt}}},
      {"a background tab's frame is not the window's", {document(host), document(other, false, {framed(listed, box)})}, {}},
      {"frames that cannot be read", {document(host, true, {unreadable()})}, {{std::nullopt, std::nullopt}}},
  };
  for (const auto& c : cases) {
    FakeBus bus;
    auto frame = FakeElement::make("AXWindow", {{"AXTitle", std::string("Host - Mozilla Firefox")}},
                                   {FakeElement::make("AXGroup", {}, c.tabs)});
    frame->active = true;
    bus.apps[60] = FakeElement::make("AXApplication", {}, {frame});
    const auto reading = LiveBrowserURL::read(bus, {60, "Host - Mozilla Firefox", std::nullopt, true});
    EXPECT_EQ(reading.url, host) << c.what;
    EXPECT_TRUE(same(reading.frames, c.frames)) << c.what << ": " << reading.frames.size() << " frame(s) read";
  }
}

// A page the browser marks busy reads as loading, and so does one whose framed page on
// the screen is; a busy tab behind the one shown, and a busy frame that is hidden or of
// no size (a tracker's, a long poll's, which may never settle), do not make the shown
// page loading.
TEST(BrowserAddress, ABusyShownPageReadsAsLoading) {
  const std::string host = "http://127.0.0.1:8000/host.html", other = "http://127.0.0.1:8000/other.html";
  const auto busy = [](std::shared_ptr<FakeElement> e) {
    e->busy = true;
    return e;
  };
  const auto framing = [](std::shared_ptr<FakeElement> inner) {
    return document("http://127.0.0.1:8000/host.html", true, {FakeElement::make("internal frame", {}, {inner})});
  };
  const auto boxed = [](std::shared_ptr<FakeElement> e, AXRect at) {
    e->box = at;
    return e;
  };
  struct Case {
    const char* what;
    std::vector<std::shared_ptr<FakeElement>> tabs;
    bool loading;
  } cases[] = {
      {"a settled page", {document(host)}, false},
      {"a busy page", {busy(document(host))}, true},
      {"a settled page framing a busy one", {framing(busy(document(other)))}, true},
      {"a settled page framing a busy one on the screen", {framing(boxed(busy(document(other)), {100, 300, 400, 200}))},
       true},
      {"a settled page framing a busy hidden one", {framing(busy(document(other, false)))}, false},
      {"a settled page framing a busy one of no size", {framing(boxed(busy(document(other)), {0, 0, 0, 0}))}, false},
      {"a busy tab behind the settled one shown", {document(host), busy(document(other, false))}, false},
  };
  for (const auto& c : cases) {
    FakeBus bus;
    auto frame = FakeElement::make("AXWindow", {{"AXTitle", std::string("Host - Mozilla Firefox")}},
                                   {FakeElement::make("AXGroup", {}, c.tabs)});
    frame->active = true;
    bus.apps[61] = FakeElement::make("AXApplication", {}, {frame});
    const auto reading = LiveBrowserURL::read(bus, {61, "Host - Mozilla Firefox", std::nullopt, true});
    EXPECT_EQ(reading.url, host) << c.what;
    EXPECT_EQ(reading.loading, c.loading) << c.what;
  }
}

TEST(BrowserAddress, AFrameWithoutAPageWakesTheTreeOnceAndSaysHowToIncludeIt) {
  FakeBus bus;
  // No web area at all: the tree is woken once per process and the hook is told.
  auto bare = FakeElement::make("AXWindow", {{"AXTitle", std::string("Bare")}});
  bare->active = true;
  auto bareApp = FakeElement::make("AXApplication", {}, {bare});
  bus.apps[51] = bareApp;
  std::vector<std::int32_t> told;
  LiveBrowserURL::setOnWake([&](std::int32_t pid) { told.push_back(pid); });
  const auto first = LiveBrowserURL::read(bus, {51, "Bare", std::nullopt, true});
  EXPECT_FALSE(first.url);
  EXPECT_NE(first.why.find("--force-renderer-accessibility"), std::string::npos) << first.why;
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

  // Chromium marks an incognito window in its frame's title, not in the X window's: the
  // frame is still the window's, and its title is handed on for the private check.
  FakeBus bus;
  bus.apps[7] = FakeElement::make(
      "AXApplication", {},
      {browserFrame("Secret - Chromium", left, "https://s.example/"),
       browserFrame("Secret - Chromium (Incognito)", AXRect{400, 300, 1050, 780}, "https://s.example/", true)});
  const auto marked = LiveBrowserURL::read(bus, {7, "Secret - Chromium", AXRect{410, 320, 1050, 780}, true});
  EXPECT_EQ(marked.frameTitles, std::vector<std::string>{"Secret - Chromium (Incognito)"});
  const auto plain = LiveBrowserURL::read(bus, {7, "Secret - Chromium", left, false});
  EXPECT_EQ(plain.frameTitles, std::vector<std::string>{"Secret - Chromium"});
  // A title that only begins alike is not the window's, nor one that goes on past a mark.
  EXPECT_TRUE(LiveBrowserURL::read(bus, {7, "Secret", small, false}).frameTitles.empty());
  bus.apps[7]->children.push_back(browserFrame("Page (1) - Chromium", small, "https://p.example/"));
  EXPECT_TRUE(LiveBrowserURL::read(bus, {7, "Page", AXRect{900, 900, 10, 10}, false}).frameTitles.empty());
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
