// One XCB connection to the X display, shared by the desktop sensors, with the EWMH
// atoms they read interned once. XCB connections are thread-safe; the object only
// guards its reconnection; a broken connection is closed when its last user is done. A display that cannot be opened gives no connection, and a
// connection that broke is reopened on the next use.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvan::platform {

struct XAtoms {
  xcb_atom_t activeWindow = 0, clientListStacking = 0, clientList = 0, wmName = 0, utf8String = 0, wmPid = 0,
             wmWindowType = 0, wmState = 0, stateHidden = 0, stateAbove = 0, typeNormal = 0, typeDialog = 0,
             typeUtility = 0, typeToolbar = 0, typeMenu = 0, typeDock = 0, typeDesktop = 0, typeSplash = 0,
             typeNotification = 0, typeTooltip = 0, typePopupMenu = 0, typeDropdownMenu = 0, typeCombo = 0,
             typeDnd = 0;
  // The desktop-file id a window names itself by: GTK's application id, KDE's entry name.
  xcb_atom_t gtkApplicationId = 0, kdeDesktopFile = 0;
  // The server answers X Resource client-id queries (version 1.2 or later): the owning
  // process of a window whose client sets no _NET_WM_PID can be asked of the server.
  bool clientIds = false;
};

class XDisplay final {
 public:
  // `displayName` as for XOpenDisplay; empty means $DISPLAY.
  explicit XDisplay(std::string displayName = {});
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  struct Link {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    std::uint8_t rootDepth = 0;
    std::uint16_t screenWidth = 0;
    std::uint16_t screenHeight = 0;
    const XAtoms* atoms = nullptr;
    // Keeps the connection open while this link is in use, even if another thread
    // meanwhile finds it broken and opens a new one.
    std::shared_ptr<xcb_connection_t> owner;
    std::shared_ptr<const XAtoms> atomsOwner;
  };
  // The live connection, opened or reopened as needed; none when the display is gone.
  std::optional<Link> link();

  // Property readers: none when the window or property is missing or of another type.
  static std::optional<std::vector<std::uint32_t>> cardinals(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property,
                                                             xcb_atom_t type);
  static std::optional<std::string> text(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type);
  // The same readings from a request already sent (xcb_get_property with the same
  // type and lengths as above), so that many can be asked at once and their answers
  // waited for together: one wait for a whole batch rather than one wait a property.
  // The reply is taken and freed here.
  static xcb_get_property_cookie_t askCardinals(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type);
  static xcb_get_property_cookie_t askText(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type);
  static std::optional<std::vector<std::uint32_t>> cardinalsFrom(xcb_connection_t* c, xcb_get_property_cookie_t asked,
                                                                 xcb_atom_t type);
  static std::optional<std::string> textFrom(xcb_connection_t* c, xcb_get_property_cookie_t asked, xcb_atom_t type);
  // The process of the local client that created window `w`, from the X Resource
  // extension; none when the server lacks it or the client is remote.
  static std::optional<std::int32_t> clientPid(const Link& link, xcb_window_t w);

 private:
  std::string displayName_;
  std::mutex lock_;
  std::shared_ptr<xcb_connection_t> connection_;
  Link link_;
  std::shared_ptr<const XAtoms> atoms_;
};

}  // namespace quorvan::platform
