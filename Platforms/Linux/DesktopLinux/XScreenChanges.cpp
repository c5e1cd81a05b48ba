#include "Platforms/Linux/DesktopLinux/XScreenChanges.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace quorvan::platform {
namespace {

constexpr std::uint32_t followedMask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;

std::vector<xcb_atom_t> intern(xcb_connection_t* c, const std::vector<const char*>& names) {
  std::vector<xcb_intern_atom_cookie_t> cookies;
  // Made where the server does not know them yet: a daemon started before the window
  // manager must still hear of the active window once the manager sets it.
  for (const char* n : names) cookies.push_back(xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(n)), n));
  std::vector<xcb_atom_t> out;
  for (auto cookie : cookies) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, cookie, nullptr);
    if (r && r->atom != XCB_ATOM_NONE) out.push_back(r->atom);
    std::free(r);
  }
  return out;
}

}  // namespace

XScreenChanges::XScreenChanges(std::string displayName, Hooks hooks) : hooks_(std::move(hooks)) {
  int screenNumber = 0;
  connection_ = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
  if (!connection_ || xcb_connection_has_error(connection_)) {
    lose("the X display does not open");
    return;
  }
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  auto it = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    lose("the X display has no such screen");
    return;
  }
  root_ = it.data->root;
  rootAtoms_ = intern(connection_, {"_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST", "_NET_CLIENT_LIST_STACKING"});
  if (const auto active = intern(connection_, {"_NET_ACTIVE_WINDOW"}); !active.empty()) activeAtom_ = active.front();
  windowAtoms_ = intern(connection_, {"_NET_WM_NAME", "_NET_WM_PID", "_NET_WM_STATE", "_NET_WM_WINDOW_TYPE",
                                      "_GTK_APPLICATION_ID", "_KDE_NET_WM_DESKTOP_FILE"});
  windowAtoms_.push_back(XCB_ATOM_WM_NAME);
  windowAtoms_.push_back(XCB_ATOM_WM_CLASS);
  // The root's own events are selected with a check: another client's selection never
  // conflicts with property changes, but a server that refuses says so here.
  const std::uint32_t rootMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_generic_error_t* refused =
      xcb_request_check(connection_, xcb_change_window_attributes_checked(connection_, root_, XCB_CW_EVENT_MASK, &rootMask));
  if (refused) {
    std::free(refused);
    lose("the X server refuses property events on the root window");
    return;
  }
  stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_ < 0) {
    lose("no event descriptor for the watch's thread");
    return;
  }
  watching_ = true;
  thread_ = std::thread([this] { run(); });
}

XScreenChanges::~XScreenChanges() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    (void)!write(stop_, &one, sizeof one);
    thread_.join();
  }
  if (stop_ >= 0) close(stop_);
  if (connection_) xcb_disconnect(connection_);
}

void XScreenChanges::lose(const std::string& why) {
  watching_ = false;
  if (!said_.exchange(true) && hooks_.unwatched) hooks_.unwatched(why);
}

std::optional<std::uint64_t> XScreenChanges::generation() {
  if (!watching_.load(std::memory_order_acquire)) return std::nullopt;
  return count_.load(std::memory_order_acquire);
}

bool XScreenChanges::counts(xcb_window_t window, xcb_atom_t atom) const {
  if (window == root_) return std::find(rootAtoms_.begin(), rootAtoms_.end(), atom) != rootAtoms_.end();
  if (window != 0 && (window == followed_.load(std::memory_order_acquire) || window == active_.load(std::memory_order_acquire)))
    return std::find(windowAtoms_.begin(), windowAtoms_.end(), atom) != windowAtoms_.end();
  return false;
}

void XScreenChanges::select(xcb_window_t window) {
  xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &followedMask);
}

void XScreenChanges::letGo(xcb_window_t window) {
  if (window == 0 || window == root_ || window == followed_.load(std::memory_order_acquire) ||
      window == active_.load(std::memory_order_acquire))
    return;
  const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
  xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &none);
}

void XScreenChanges::watchActive() {
  if (activeAtom_ == XCB_ATOM_NONE) return;
  xcb_get_property_reply_t* r = xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, root_, activeAtom_, XCB_ATOM_WINDOW, 0, 1), nullptr);
  xcb_window_t now = 0;
  if (r && r->type == XCB_ATOM_WINDOW && r->format == 32 && xcb_get_property_value_length(r) >= 4)
    std::memcpy(&now, xcb_get_property_value(r), sizeof now);
  std::free(r);
  std::lock_guard guard(followLock_);
  const xcb_window_t before = active_.load(std::memory_order_acquire);
  if (now == before) return;
  if (now != 0) select(now);
  active_.store(now, std::memory_order_release);
  letGo(before);
  xcb_flush(connection_);
}

void XScreenChanges::follow(std::int64_t window) {
  if (!watching_.load(std::memory_order_acquire) || window <= 0 || window > 0xffffffffLL) return;
  const auto w = static_cast<xcb_window_t>(window);
  std::lock_guard guard(followLock_);
  const xcb_window_t before = followed_.load(std::memory_order_acquire);
  if (before == w) return;
  // The new window is selected before the old one is let go, and the count moves after
  // both: a change made between the caller's read and this selection is read again.
  select(w);
  followed_.store(w, std::memory_order_release);
  letGo(before);
  xcb_flush(connection_);
  count_.fetch_add(1, std::memory_order_acq_rel);
}

void XScreenChanges::run() {
  pthread_setname_np(pthread_self(), "quorvan.xchanges");
  pollfd waits[2] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {stop_, POLLIN, 0}};
  watchActive();
  for (;;) {
    if (xcb_connection_has_error(connection_)) {
      lose("the connection to the X display broke");
      return;
    }
    std::uint64_t moved = 0;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      const std::uint8_t type = event->response_type & 0x7f;
      const xcb_window_t w1 = followed_.load(std::memory_order_acquire), w2 = active_.load(std::memory_order_acquire);
      const auto watched = [&](xcb_window_t w) { return w != 0 && (w == w1 || w == w2); };
      bool activeMoved = false;
      if (type == XCB_PROPERTY_NOTIFY) {
        const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        moved += counts(p->window, p->atom) ? 1 : 0;
        activeMoved = p->window == root_ && p->atom == activeAtom_;
      } else if (type == XCB_CONFIGURE_NOTIFY) {
        moved += watched(reinterpret_cast<const xcb_configure_notify_event_t*>(event)->window) ? 1 : 0;
      } else if (type == XCB_UNMAP_NOTIFY) {
        moved += watched(reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window) ? 1 : 0;
      } else if (type == XCB_MAP_NOTIFY) {
        moved += watched(reinterpret_cast<const xcb_map_notify_event_t*>(event)->window) ? 1 : 0;
      } else if (type == XCB_DESTROY_NOTIFY) {
        moved += watched(reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window) ? 1 : 0;
      }
      // Errors (a followed window already gone) and other events change nothing here.
      std::free(event);
      if (activeMoved) watchActive();
    }
    if (moved) {
      count_.fetch_add(moved, std::memory_order_acq_rel);
      if (hooks_.changed) hooks_.changed();
    }
    if (xcb_connection_has_error(connection_)) continue;
    waits[0].revents = waits[1].revents = 0;
    const int ready = poll(waits, 2, -1);
    if (ready < 0 && errno != EINTR) {
      lose("the wait on the X display failed");
      return;
    }
    if (waits[1].revents) return;
    if (waits[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      lose("the connection to the X display broke");
      return;
    }
  }
}

}  // namespace quorvan::platform
