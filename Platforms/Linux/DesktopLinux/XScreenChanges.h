// XScreenChanges: what the window manager and the focused window tell the X server,
// counted for the capture beat (engine::ScreenChanges). A connection of its own selects
// property changes on the root window (_NET_ACTIVE_WINDOW, _NET_CLIENT_LIST and its
// stacking order) and, on the window the beat follows and on the active window (which
// the beat may have passed over: a window too small yet, or one of the product's own),
// property changes of the names
// the beat reads (_NET_WM_NAME, WM_NAME, WM_CLASS, _NET_WM_PID, _NET_WM_STATE,
// _NET_WM_WINDOW_TYPE, the desktop-file ids) and its structure (moved, resized,
// unmapped, gone). Each of those events moves the count by one; any other property (a user-time
// stamp, an icon, a property of a window not followed) does not.
//
// One named thread ("quorvan.xchanges") waits on the connection and on a stop event,
// and is joined by the destructor. A display that
// cannot be opened, or a connection that breaks, leaves the changes unwatched for good:
// `generation` answers none from then on, so every beat reads afresh as before, and
// `unwatched` is told why, once.
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QuorvanEngine/Capture/FocusGate.h"

namespace quorvan::platform {

class XScreenChanges final : public engine::ScreenChanges {
 public:
  struct Hooks {
    std::function<void(const std::string&)> unwatched;  // optional: why the changes are not watched
    // Optional: told on the watch's thread each time the count moves for what the display
    // said (not for a follow), once for a run of events read together. Quick: post work.
    std::function<void()> changed;
  };
  // `displayName` as for XOpenDisplay; empty means $DISPLAY.
  explicit XScreenChanges(std::string displayName = {}, Hooks hooks = {});
  ~XScreenChanges() override;
  XScreenChanges(const XScreenChanges&) = delete;
  XScreenChanges& operator=(const XScreenChanges&) = delete;

  std::optional<std::uint64_t> generation() override;
  void follow(std::int64_t window) override;

  // Whether the count moves for a property change of `atom` on `window` (the event
  // table: what must wake a read, and what must not). Any thread.
  bool counts(xcb_window_t window, xcb_atom_t atom) const;

 private:
  void run();
  void lose(const std::string& why);

  Hooks hooks_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  std::vector<xcb_atom_t> rootAtoms_, windowAtoms_;  // set before the thread starts
  int stop_ = -1;                                    // eventfd
  std::atomic<bool> watching_{false};
  std::atomic<bool> said_{false};  // `unwatched` was told
  std::atomic<std::uint64_t> count_{0};
  void watchActive();  // the watch's thread: the active window's own changes selected
  void select(xcb_window_t window);    // followLock_ held
  void letGo(xcb_window_t window);     // followLock_ held: unless followed or active

  xcb_atom_t activeAtom_ = XCB_ATOM_NONE;
  std::atomic<xcb_window_t> followed_{0};
  std::atomic<xcb_window_t> active_{0};  // the window the window manager names active
  std::mutex followLock_;  // orders the selection changes: one at a time
  std::thread thread_;
};

}  // namespace quorvan::platform
