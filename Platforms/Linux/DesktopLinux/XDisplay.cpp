#include "Platforms/Linux/DesktopLinux/XDisplay.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace quorvan::platform {
namespace {

template <class R>
struct Reply {
  R* value;
  explicit Reply(R* v) : value(v) {}
  ~Reply() { std::free(value); }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  R* operator->() const { return value; }
  explicit operator bool() const { return value != nullptr; }
};

void internAll(xcb_connection_t* c, XAtoms& atoms) {
  std::pair<xcb_atom_t*, const char*> names[] = {
      {&atoms.activeWindow, "_NET_ACTIVE_WINDOW"},
      {&atoms.clientListStacking, "_NET_CLIENT_LIST_STACKING"},
      {&atoms.clientList, "_NET_CLIENT_LIST"},
      {&atoms.wmName, "_NET_WM_NAME"},
      {&atoms.utf8String, "UTF8_STRING"},
      {&atoms.wmPid, "_NET_WM_PID"},
      {&atoms.wmWindowType, "_NET_WM_WINDOW_TYPE"},
      {&atoms.wmState, "_NET_WM_STATE"},
      {&atoms.stateHidden, "_NET_WM_STATE_HIDDEN"},
      {&atoms.stateAbove, "_NET_WM_STATE_ABOVE"},
      {&atoms.typeNormal, "_NET_WM_WINDOW_TYPE_NORMAL"},
      {&atoms.typeDialog, "_NET_WM_WINDOW_TYPE_DIALOG"},
      {&atoms.typeUtility, "_NET_WM_WINDOW_TYPE_UTILITY"},
      {&atoms.typeToolbar, "_NET_WM_WINDOW_TYPE_TOOLBAR"},
      {&atoms.typeMenu, "_NET_WM_WINDOW_TYPE_MENU"},
      {&atoms.typeDock, "_NET_WM_WINDOW_TYPE_DOCK"},
      {&atoms.typeDesktop, "_NET_WM_WINDOW_TYPE_DESKTOP"},
      {&atoms.typeSplash, "_NET_WM_WINDOW_TYPE_SPLASH"},
      {&atoms.typeNotification, "_NET_WM_WINDOW_TYPE_NOTIFICATION"},
      {&atoms.typeTooltip, "_NET_WM_WINDOW_TYPE_TOOLTIP"},
      {&atoms.typePopupMenu, "_NET_WM_WINDOW_TYPE_POPUP_MENU"},
      {&atoms.typeDropdownMenu, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU"},
      {&atoms.typeCombo, "_NET_WM_WINDOW_TYPE_COMBO"},
      {&atoms.typeDnd, "_NET_WM_WINDOW_TYPE_DND"},
  };
  std::vector<xcb_intern_atom_cookie_t> cookies;
  for (auto& [slot, name] : names)
    cookies.push_back(xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name));
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, cookies[i], nullptr));
    *names[i].first = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  }
}

}  // namespace

XDisplay::XDisplay(std::string displayName) : displayName_(std::move(displayName)) {}

XDisplay::~XDisplay() = default;

std::optional<XDisplay::Link> XDisplay::link() {
  std::lock_guard guard(lock_);
  if (connection_ && xcb_connection_has_error(connection_.get())) connection_.reset();
  if (!connection_) {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(displayName_.empty() ? nullptr : displayName_.c_str(), &screenNumber);
    if (!c || xcb_connection_has_error(c)) {
      if (c) xcb_disconnect(c);
      return std::nullopt;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
      xcb_disconnect(c);
      return std::nullopt;
    }
    // Atoms are the same for every connection to one server; a reconnection refreshes
    // them while earlier links may still read the old values, which stay valid.
    XAtoms fresh;
    internAll(c, fresh);
    atoms_ = std::make_shared<const XAtoms>(fresh);
    connection_ = std::shared_ptr<xcb_connection_t>(c, xcb_disconnect);
    link_ = Link{c, it.data->root, it.data->root_depth, it.data->width_in_pixels, it.data->height_in_pixels,
                 atoms_.get(), connection_, atoms_};
  }
  return link_;
}

std::optional<std::vector<std::uint32_t>> XDisplay::cardinals(xcb_connection_t* c, xcb_window_t w,
                                                              xcb_atom_t property, xcb_atom_t type) {
  Reply<xcb_get_property_reply_t> r(
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 4096), nullptr));
  if (!r || r->type != type || r->format != 32) return std::nullopt;
  auto n = static_cast<std::size_t>(xcb_get_property_value_length(r.value)) / 4;
  const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r.value));
  return std::vector<std::uint32_t>(v, v + n);
}

std::optional<std::string> XDisplay::text(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property,
                                          xcb_atom_t type) {
  Reply<xcb_get_property_reply_t> r(
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 16384), nullptr));
  if (!r || r->type != type || r->format != 8) return std::nullopt;
  const auto* v = static_cast<const char*>(xcb_get_property_value(r.value));
  return std::string(v, static_cast<std::size_t>(xcb_get_property_value_length(r.value)));
}

}  // namespace quorvan::platform
