#include "Platforms/Linux/DesktopLinux/XDisplay.h"

#include <xcb/res.h>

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
      {&atoms.gtkApplicationId, "_GTK_APPLICATION_ID"},
      {&atoms.kdeDesktopFile, "_KDE_NET_WM_DESKTOP_FILE"},
  };
  std::vector<xcb_intern_atom_cookie_t> cookies;
  for (auto& [slot, name] : names)
    cookies.push_back(xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name));
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, cookies[i], nullptr));
    *names[i].first = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  }
}

bool hasClientIds(xcb_connection_t* c) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_res_id);
  if (!extension || !extension->present) return false;
  Reply<xcb_res_query_version_reply_t> version(
      xcb_res_query_version_reply(c, xcb_res_query_version(c, 1, 2), nullptr));
  return version && (version->server_major > 1 || (version->server_major == 1 && version->server_minor >= 2));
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
    fresh.clientIds = hasClientIds(c);
    atoms_ = std::make_shared<const XAtoms>(fresh);
    connection_ = std::shared_ptr<xcb_connection_t>(c, xcb_disconnect);
    link_ = Link{c, it.data->root, it.data->root_depth, it.data->width_in_pixels, it.data->height_in_pixels,
                 atoms_.get(), connection_, atoms_};
  }
  return link_;
}

xcb_get_property_cookie_t XDisplay::askCardinals(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property,
                                                 xcb_atom_t type) {
  return xcb_get_property(c, 0, w, property, type, 0, 4096);
}

xcb_get_property_cookie_t XDisplay::askText(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
  return xcb_get_property(c, 0, w, property, type, 0, 16384);
}

std::optional<std::vector<std::uint32_t>> XDisplay::cardinalsFrom(xcb_connection_t* c, xcb_get_property_cookie_t asked,
                                                                  xcb_atom_t type) {
  Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(c, asked, nullptr));
  if (!r || r->type != type || r->format != 32) return std::nullopt;
  auto n = static_cast<std::size_t>(xcb_get_property_value_length(r.value)) / 4;
  const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r.value));
  return std::vector<std::uint32_t>(v, v + n);
}

std::optional<std::string> XDisplay::textFrom(xcb_connection_t* c, xcb_get_property_cookie_t asked, xcb_atom_t type) {
  Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(c, asked, nullptr));
  if (!r || r->type != type || r->format != 8) return std::nullopt;
  const auto* v = static_cast<const char*>(xcb_get_property_value(r.value));
  return std::string(v, static_cast<std::size_t>(xcb_get_property_value_length(r.value)));
}

std::optional<std::vector<std::uint32_t>> XDisplay::cardinals(xcb_connection_t* c, xcb_window_t w,
                                                              xcb_atom_t property, xcb_atom_t type) {
  return cardinalsFrom(c, askCardinals(c, w, property, type), type);
}

std::optional<std::string> XDisplay::text(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property,
                                          xcb_atom_t type) {
  return textFrom(c, askText(c, w, property, type), type);
}

std::optional<std::int32_t> XDisplay::clientPid(const Link& link, xcb_window_t w) {
  if (!link.atoms || !link.atoms->clientIds) return std::nullopt;
  xcb_res_client_id_spec_t wanted{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  Reply<xcb_res_query_client_ids_reply_t> r(
      xcb_res_query_client_ids_reply(link.connection, xcb_res_query_client_ids(link.connection, 1, &wanted), nullptr));
  if (!r) return std::nullopt;
  for (auto it = xcb_res_query_client_ids_ids_iterator(r.value); it.rem; xcb_res_client_id_value_next(&it)) {
    if (!(it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)) continue;
    if (xcb_res_client_id_value_value_length(it.data) < 1) continue;
    const std::uint32_t pid = *xcb_res_client_id_value_value(it.data);
    if (pid != 0 && pid <= 0x7fffffffu) return static_cast<std::int32_t>(pid);
  }
  return std::nullopt;
}

}  // namespace quorvan::platform
