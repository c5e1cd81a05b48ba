// The screen's change count over a real X desktop (Xvfb with openbox, started by
// scripts/test-desktop): which property changes move it, and which must not.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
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

// What the test desktop tells a listener of the case's own: every property change on
// the root and on the case's windows, their structure (moved, mapped, gone), and every
// window made, mapped, moved or closed at the top of the desktop. Everything the watch
// counts is among it, so a round in which it heard nothing but the case's own changes
// was not moved by a window of anyone else: a window an earlier case closed and the
// window manager lets go late, or another program on the same desktop.
class DesktopLog {
 public:
  struct Heard {
    std::uint8_t type;
    xcb_window_t window;
    xcb_atom_t atom;  // for a property change; none otherwise
  };

  DesktopLog() {
    c_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    listen(root_, XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
  }
  ~DesktopLog() { xcb_disconnect(c_); }
  DesktopLog(const DesktopLog&) = delete;
  DesktopLog& operator=(const DesktopLog&) = delete;

  bool open() const { return !xcb_connection_has_error(c_); }
  void listen(xcb_window_t w, std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY) {
    std::free(xcb_request_check(c_, xcb_change_window_attributes_checked(c_, w, XCB_CW_EVENT_MASK, &mask)));
  }

  // Everything the server sent this listener up to now: a round trip, then the queue.
  std::vector<Heard> drain() {
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    std::vector<Heard> out;
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
      const std::uint8_t type = e->response_type & 0x7f;
      Heard h{type, 0, XCB_ATOM_NONE};
      if (type == XCB_PROPERTY_NOTIFY) {
        const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
        h.window = p->window;
        h.atom = p->atom;
      } else if (type == XCB_CONFIGURE_NOTIFY) {
        h.window = reinterpret_cast<const xcb_configure_notify_event_t*>(e)->window;
      } else if (type == XCB_MAP_NOTIFY) {
        h.window = reinterpret_cast<const xcb_map_notify_event_t*>(e)->window;
      } else if (type == XCB_UNMAP_NOTIFY) {
        h.window = reinterpret_cast<const xcb_unmap_notify_event_t*>(e)->window;
      } else if (type == XCB_DESTROY_NOTIFY) {
        h.window = reinterpret_cast<const xcb_destroy_notify_event_t*>(e)->window;
      } else if (type == XCB_CREATE_NOTIFY) {
        h.window = reinterpret_cast<const xcb_create_notify_event_t*>(e)->window;
      } else if (type == XCB_REPARENT_NOTIFY) {
        h.window = reinterpret_cast<const xcb_reparent_notify_event_t*>(e)->window;
      }
      std::free(e);
      if (type != 0) out.push_back(h);  // an error (a window already gone) tells nothing
    }
    return out;
  }

  // Waits, up to two seconds, until the desktop has said nothing for 60 ms running.
  bool quiet() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    auto silentSince = std::chrono::steady_clock::now();
    drain();
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const auto now = std::chrono::steady_clock::now();
      if (!drain().empty()) silentSince = now;
      else if (now - silentSince >= std::chrono::milliseconds(60)) return true;
    }
    return false;
  }

  std::string name(xcb_atom_t a) {
    auto* r = xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, a), nullptr);
    std::string out = r ? std::string(xcb_get_atom_name_name(r), static_cast<std::size_t>(xcb_get_atom_name_name_length(r)))
                        : std::to_string(a);
    std::free(r);
    return out;
  }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
};

class ScreenChangeWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display: run these tests under scripts/test-desktop";
    c_ = xcb_connect(nullptr, nullptr);
    if (!c_ || xcb_connection_has_error(c_)) GTEST_SKIP() << "the X display " << display << " does not open";
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    clientList_ = atom(c_, "_NET_CLIENT_LIST");
    visibleName_ = atom(c_, "_NET_WM_VISIBLE_NAME");
    visibleIconName_ = atom(c_, "_NET_WM_VISIBLE_ICON_NAME");
  }
  // The case's windows are closed and waited out: the window manager lets them go
  // before the next case starts, not while it counts.
  void TearDown() override {
    if (!c_) return;
    for (const xcb_window_t w : made_) xcb_destroy_window(c_, w);
    xcb_flush(c_);
    EXPECT_TRUE(soonEnough([&] {
      const auto listed = clients();
      return std::none_of(made_.begin(), made_.end(),
                          [&](xcb_window_t w) { return std::find(listed.begin(), listed.end(), w) != listed.end(); });
    })) << "the window manager still lists a window the case closed";
    xcb_disconnect(c_);
  }

  // The windows the window manager has taken on (the root's _NET_CLIENT_LIST).
  std::vector<xcb_window_t> clients() {
    auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, root_, clientList_, XCB_ATOM_WINDOW, 0, 1024), nullptr);
    std::vector<xcb_window_t> out;
    if (r && r->format == 32) {
      const auto* w = static_cast<const xcb_window_t*>(xcb_get_property_value(r));
      out.assign(w, w + xcb_get_property_value_length(r) / 4);
    }
    std::free(r);
    return out;
  }

  xcb_window_t makeWindow(const std::string& title) {
    const xcb_window_t w = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, 10, 10, 400, 300, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    setText(c_, w, atom(c_, "_NET_WM_NAME"), atom(c_, "UTF8_STRING"), title);
    xcb_map_window(c_, w);
    xcb_flush(c_);
    made_.push_back(w);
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

  // One round of the table: on a quiet desktop, `change` (which writes the properties
  // it names), then `judge` on the count's step. A round in which the desktop said
  // anything the case did not write is taken again, up to ten times: the count may then
  // hold another window's change, and the round is judged on the case's own only.
  template <class Change, class Judge>
  void round(DesktopLog& log, const Change& change, const Judge& judge) {
    std::string disturbed;
    for (int attempt = 0; attempt < 10; ++attempt) {
      if (!log.quiet()) {
        disturbed = "the desktop never went quiet";
        continue;
      }
      std::vector<std::pair<xcb_window_t, xcb_atom_t>> written;
      const std::uint64_t step = change(written);
      // The window manager answers a window's new name with the name it shows for it.
      for (const auto& [window, property] : std::vector(written))
        if (window != root_) {
          written.emplace_back(window, visibleName_);
          written.emplace_back(window, visibleIconName_);
        }
      const std::vector<DesktopLog::Heard> heard = log.drain();
      disturbed.clear();
      for (const auto& h : heard) {
        const bool ours = h.type == XCB_PROPERTY_NOTIFY && std::find(written.begin(), written.end(),
                                                                     std::make_pair(h.window, h.atom)) != written.end();
        if (!ours && disturbed.empty())
          disturbed = "event " + std::to_string(h.type) + " on window " + std::to_string(h.window) +
                      (h.atom ? " (" + log.name(h.atom) + ")" : std::string());
      }
      if (!disturbed.empty())
        std::fprintf(stderr, "round taken again: the desktop said what the case did not write (%s), the count moved by %llu\n",
                     disturbed.c_str(), static_cast<unsigned long long>(step));
      if (disturbed.empty()) {
        judge(step);
        return;
      }
    }
    ADD_FAILURE() << "every round was disturbed; the last by " << disturbed;
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_atom_t clientList_ = XCB_ATOM_NONE, visibleName_ = XCB_ATOM_NONE, visibleIconName_ = XCB_ATOM_NONE;
  std::vector<xcb_window_t> made_;
};

// Each change, made after one that must not move the count, then one known to move
// it: the count moves by exactly one when the first change is let pass, by two when
// it is counted. Events are counted one by one, so this holds however they arrive.
// Each round starts on a quiet desktop and is judged only when the desktop said nothing
// but what the round wrote; one that another window disturbed is taken again.
TEST_F(ScreenChangeWatch, NamesOfTheFollowedWindowAndTheRootsListsMoveTheCountOthersDoNot) {
  DesktopLog log;
  ASSERT_TRUE(log.open());
  XScreenChanges changes;
  ASSERT_TRUE(changes.generation()) << "the watch did not start";
  const xcb_window_t followed = makeWindow("Followed");
  const xcb_window_t other = makeWindow("Other");
  log.listen(followed);
  log.listen(other);
  ASSERT_TRUE(soonEnough([&] {
    const auto listed = clients();
    return std::find(listed.begin(), listed.end(), followed) != listed.end() &&
           std::find(listed.begin(), listed.end(), other) != listed.end();
  })) << "the window manager did not take the windows on";

  // Following is counted on the caller's thread: a new window once, the same one again
  // not at all. A retaken round follows the other window first, so that the followed
  // one is new again.
  round(
      log,
      [&](auto&) -> std::uint64_t {
        changes.follow(static_cast<std::int64_t>(other));
        const auto before = *changes.generation();
        changes.follow(static_cast<std::int64_t>(followed));
        const auto once = *changes.generation() - before;
        changes.follow(static_cast<std::int64_t>(followed));
        return once * 10 + (*changes.generation() - before - once);
      },
      [](std::uint64_t step) { EXPECT_EQ(step, 10u) << "a new window moves the count once, the same one again not"; });

  const xcb_atom_t utf8 = atom(c_, "UTF8_STRING");
  const xcb_atom_t netName = atom(c_, "_NET_WM_NAME");
  // The followed window is the active one too; the other window is neither.
  activate(followed);
  ASSERT_TRUE(soonEnough([&] { return !changes.counts(other, netName); }));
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
      {"the root's _NET_CLIENT_LIST (a window opened or closed)", root_, clientList_, true},
      {"the followed window's _NET_WM_USER_TIME (each key press)", followed, atom(c_, "_NET_WM_USER_TIME"), false},
      {"the followed window's icon", followed, atom(c_, "_NET_WM_ICON"), false},
      {"another window's _NET_WM_NAME", other, netName, false},
      {"another property on the root", root_, atom(c_, "_QUORVAN_TEST_PROPERTY"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(changes.counts(c.window, c.property), c.moves);
    // The live path: the change, then a known mover, and the count's step.
    round(
        log,
        [&](std::vector<std::pair<xcb_window_t, xcb_atom_t>>& written) -> std::uint64_t {
          const auto start = *changes.generation();
          if (c.window == root_ && c.moves) {
            // The window manager owns the root's lists: a copy of what they hold is put back.
            auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, root_, c.property, XCB_ATOM_ANY, 0, 1024), nullptr);
            if (!r) return 0;
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, c.property, r->type, r->format,
                                static_cast<std::uint32_t>(xcb_get_property_value_length(r) / (r->format ? r->format / 8 : 1)),
                                xcb_get_property_value(r));
            std::free(r);
          } else {
            setText(c_, c.window, c.property, c.property == netName ? utf8 : static_cast<xcb_atom_t>(XCB_ATOM_STRING),
                    std::string("x-") + c.what);
          }
          written.emplace_back(c.window, c.property);
          setText(c_, followed, netName, utf8, std::string("marker after ") + c.what);
          written.emplace_back(followed, netName);
          soonEnough([&] { return *changes.generation() >= start + (c.moves ? 2 : 1); });
          // A moment more for any late count; none is expected.
          std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
          return *changes.generation() - start;
        },
        [&](std::uint64_t step) { EXPECT_EQ(step, c.moves ? 2u : 1u); });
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

// What the display said is told to the listener (the capture beat resting on it); the
// count the watch moves itself, following a window, is not: the beat that followed it
// has just read that window.
TEST_F(ScreenChangeWatch, AChangeTheDisplaySaysIsToldAndAFollowIsNot) {
  std::atomic<int> told{0};
  XScreenChanges::Hooks hooks;
  hooks.changed = [&] { ++told; };
  XScreenChanges changes({}, std::move(hooks));
  ASSERT_TRUE(changes.generation()) << "the watch did not start";
  const xcb_window_t first = makeWindow("Told first");
  const xcb_window_t second = makeWindow("Told second");
  ASSERT_TRUE(soonEnough([&] {
    const auto listed = clients();
    return std::find(listed.begin(), listed.end(), second) != listed.end();
  }));
  changes.follow(static_cast<std::int64_t>(first));
  // A follow moves the count on the caller's thread; a listener told of it would be told there.
  int before = told;
  const auto counted = *changes.generation();
  changes.follow(static_cast<std::int64_t>(second));
  EXPECT_EQ(*changes.generation(), counted + 1);
  EXPECT_EQ(told, before) << "a follow was told as a change on screen";
  // The followed window renamed: told, on the watch's thread.
  before = told;
  setText(c_, second, atom(c_, "_NET_WM_NAME"), atom(c_, "UTF8_STRING"), "Told second, renamed");
  EXPECT_TRUE(soonEnough([&] { return told > before; })) << "a rename of the followed window was not told";
}

}  // namespace
}  // namespace quorvan::platform
