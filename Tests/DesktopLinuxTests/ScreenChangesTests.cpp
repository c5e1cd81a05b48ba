// The screen's change count over a real X desktop (Xvfb with openbox, started by
// scripts/test-desktop): which property changes move it, and which must not.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platforms/Linux/DesktopLinux/XScreenChanges.h"

namespace quorvan::platform {
namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(r);
  return a;
}

void setText(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type, const std::string& value) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, 8, static_cast<std::uint32_t>(value.size()), value.data());
  xcb_flush(c);
}

// Polls in 5 ms steps for up to 5 s: the watch's thread reads its events on its own.
template <class F>
bool soonEnough(F&& condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class ScreenChangeWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display: run these tests under scripts/test-desktop";
    c_ = xcb_connect(nullptr, nullptr);
    if (!c_ || xcb_connection_has_error(c_)) GTEST_SKIP() << "the X display " << display << " does not open";
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  void TearDown() override {
    if (c_) xcb_disconnect(c_);
  }
  xcb_window_t makeWindow(const std::string& title) {
    const xcb_window_t w = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, 10, 10, 400, 300, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    setText(c_, w, atom(c_, "_NET_WM_NAME"), atom(c_, "UTF8_STRING"), title);
    xcb_map_window(c_, w);
    xcb_flush(c_);
    return w;
  }

  // Asks the window manager to make `w` the active window, as a pager does.
  void activate(xcb_window_t w) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = w;
    event.type = atom(c_, "_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 2;
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c_);
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
};

// Each change, made after one that must not move the count, then one known to move
// it: the count moves by exactly one when the first change is let pass, by two when
// it is counted. Events are counted one by one, so this holds however they arrive.
TEST_F(ScreenChangeWatch, NamesOfTheFollowedWindowAndTheRootsListsMoveTheCountOthersDoNot) {
  XScreenChanges changes;
  ASSERT_TRUE(changes.generation()) << "the watch did not start";
  const xcb_window_t followed = makeWindow("Followed");
  const xcb_window_t other = makeWindow("Other");
  const auto before = *changes.generation();
  changes.follow(static_cast<std::int64_t>(followed));
  EXPECT_EQ(*changes.generation(), before + 1) << "following a new window moves the count once";
  changes.follow(static_cast<std::int64_t>(followed));
  EXPECT_EQ(*changes.generation(), before + 1) << "following the same window again does not";

  const xcb_atom_t utf8 = atom(c_, "UTF8_STRING");
  const xcb_atom_t netName = atom(c_, "_NET_WM_NAME");
  // The followed window is the active one too; the other window is neither.
  activate(followed);
  ASSERT_TRUE(soonEnough([&] { return !changes.counts(other, netName); }));
  // The window manager takes the new windows on (frames, states, the root's lists):
  // the table starts once a rename of the followed window moves the count by exactly one.
  const auto stepOfARename = [&](const std::string& title) {
    const auto start = *changes.generation();
    setText(c_, followed, netName, utf8, title);
    EXPECT_TRUE(soonEnough([&] { return *changes.generation() > start; }));
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    return *changes.generation() - start;
  };
  bool settled = false;
  for (int i = 0; i < 200 && !settled; ++i) settled = stepOfARename("settling " + std::to_string(i)) == 1;
  ASSERT_TRUE(settled) << "the window manager never stopped changing the new windows";
  struct Case {
    const char* what;
    xcb_window_t window;
    xcb_atom_t property;
    bool moves;
  };
  const std::vector<Case> cases{
      {"the followed window's _NET_WM_NAME (a browser tab's title)", followed, netName, true},
      {"the followed window's WM_NAME", followed, XCB_ATOM_WM_NAME, true},
      {"the followed window's WM_CLASS", followed, XCB_ATOM_WM_CLASS, true},
      {"the root's _NET_ACTIVE_WINDOW (a window switch)", root_, atom(c_, "_NET_ACTIVE_WINDOW"), true},
      {"the root's _NET_CLIENT_LIST (a window opened or closed)", root_, atom(c_, "_NET_CLIENT_LIST"), true},
      {"the followed window's _NET_WM_USER_TIME (each key press)", followed, atom(c_, "_NET_WM_USER_TIME"), false},
      {"the followed window's icon", followed, atom(c_, "_NET_WM_ICON"), false},
      {"another window's _NET_WM_NAME", other, netName, false},
      {"another property on the root", root_, atom(c_, "_QUORVAN_TEST_PROPERTY"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(changes.counts(c.window, c.property), c.moves);
    // The live path: the change, then a known mover, and the count's step.
    const auto start = *changes.generation();
    if (c.window == root_ && c.moves) {
      // The window manager owns the root's lists: a copy of what they hold is put back.
      auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, root_, c.property, XCB_ATOM_ANY, 0, 1024), nullptr);
      ASSERT_NE(r, nullptr);
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, c.property, r->type, r->format,
                          static_cast<std::uint32_t>(xcb_get_property_value_length(r) / (r->format ? r->format / 8 : 1)),
                          xcb_get_property_value(r));
      std::free(r);
    } else {
      setText(c_, c.window, c.property, c.property == netName ? utf8 : static_cast<xcb_atom_t>(XCB_ATOM_STRING), std::string("x-") + c.what);
    }
    setText(c_, followed, netName, utf8, std::string("marker after ") + c.what);
    ASSERT_TRUE(soonEnough([&] { return *changes.generation() >= start + (c.moves ? 2 : 1); }));
    // A moment more for any late count; none is expected.
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    EXPECT_EQ(*changes.generation(), start + (c.moves ? 2 : 1));
  }
  // The active window counts while the beat follows another (the beat may have passed
  // it over), and a window let go by both no longer counts.
  activate(other);
  ASSERT_TRUE(soonEnough([&] { return changes.counts(other, netName); }));
  EXPECT_TRUE(changes.counts(followed, netName));
  const auto start = *changes.generation();
  setText(c_, other, netName, utf8, "renamed while active, not followed");
  EXPECT_TRUE(soonEnough([&] { return *changes.generation() > start; }));
  changes.follow(static_cast<std::int64_t>(other));
  EXPECT_FALSE(changes.counts(followed, netName));
  EXPECT_TRUE(changes.counts(other, netName));
}

// A display that does not open leaves the changes unwatched, says so once, and the
// gate then reads on every beat.
TEST(ScreenChangesOffline, NoDisplayMeansUnwatched) {
  int told = 0;
  XScreenChanges::Hooks hooks;
  hooks.unwatched = [&](const std::string&) { ++told; };
  XScreenChanges changes(":97531", hooks);
  EXPECT_EQ(changes.generation(), std::nullopt);
  changes.follow(42);
  EXPECT_EQ(changes.generation(), std::nullopt);
  EXPECT_EQ(told, 1);
}

}  // namespace
}  // namespace quorvan::platform
