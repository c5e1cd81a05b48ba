#include "Platforms/Linux/DesktopLinux/LiveWindowSource.h"

#include <algorithm>
#include <cstdlib>

#include "Platforms/Linux/DesktopLinux/DesktopApps.h"
#include "Platforms/Linux/DesktopLinux/PrivateTitles.h"
#include "QuorvanEngine/Capture/WindowSweep.h"
#include "QuorvanFoundations/Instance.h"

namespace quorvan::platform {
namespace {

using engine::FocusReading;

struct WindowInfo {
  xcb_window_t number = 0;
  std::int32_t pid = 0;
  std::string owner;  // WM_CLASS class
  std::string title;
  double x = 0, y = 0, width = 0, height = 0;
  std::int64_t level = 0;
};

// Levels on the scale the window filter knows: 0 for ordinary windows, 3 for floating
// panels and windows kept above, 20 and more for docks, menus and notifications, -1 for
// the desktop itself.
std::int64_t levelOf(xcb_connection_t* c, xcb_window_t w, const XAtoms& a) {
  std::int64_t level = 0;
  if (auto types = XDisplay::cardinals(c, w, a.wmWindowType, XCB_ATOM_ATOM); types && !types->empty()) {
    xcb_atom_t t = types->front();
    if (t == a.typeDesktop) return -1;
    if (t == a.typeDock) return 20;
    if (t == a.typeNotification || t == a.typeTooltip || t == a.typePopupMenu || t == a.typeDropdownMenu ||
        t == a.typeCombo || t == a.typeDnd || t == a.typeMenu || t == a.typeSplash)
      return 25;
    if (t == a.typeUtility || t == a.typeToolbar) level = 3;
  }
  if (auto states = XDisplay::cardinals(c, w, a.wmState, XCB_ATOM_ATOM)) {
    if (std::find(states->begin(), states->end(), a.stateHidden) != states->end()) return -2;
    if (std::find(states->begin(), states->end(), a.stateAbove) != states->end()) level = std::max<std::int64_t>(level, 3);
  }
  return level;
}

std::optional<WindowInfo> infoOf(xcb_connection_t* c, xcb_window_t root, xcb_window_t w, const XAtoms& a) {
  auto geometryCookie = xcb_get_geometry(c, w);
  auto translateCookie = xcb_translate_coordinates(c, w, root, 0, 0);
  auto attributesCookie = xcb_get_window_attributes(c, w);
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, geometryCookie, nullptr);
  xcb_translate_coordinates_reply_t* translated = xcb_translate_coordinates_reply(c, translateCookie, nullptr);
  xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(c, attributesCookie, nullptr);
  std::optional<WindowInfo> out;
  if (geometry && attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
    WindowInfo info;
    info.number = w;
    info.width = geometry->width;
    info.height = geometry->height;
    if (translated) {
      info.x = translated->dst_x;
      info.y = translated->dst_y;
    }
    out = info;
  }
  std::free(geometry);
  std::free(translated);
  std::free(attributes);
  if (!out) return std::nullopt;
  auto pid = XDisplay::cardinals(c, w, a.wmPid, XCB_ATOM_CARDINAL);
  if (!pid || pid->empty() || pid->front() == 0 || pid->front() > 0x7fffffffu) return std::nullopt;
  out->pid = static_cast<std::int32_t>(pid->front());
  // WM_CLASS is "instance\0class\0"; the class names the application.
  if (auto cls = XDisplay::text(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) {
    auto first = cls->find('\0');
    if (first != std::string::npos) {
      std::string rest = cls->substr(first + 1);
      out->owner = rest.substr(0, rest.find('\0'));
    }
  }
  if (auto name = XDisplay::text(c, w, a.wmName, a.utf8String)) out->title = *name;
  else if (auto legacy = XDisplay::text(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING)) out->title = *legacy;
  out->level = levelOf(c, w, a);
  return out;
}

// Front-most first.
std::vector<WindowInfo> windowInfos(const XDisplay::Link& link) {
  std::vector<WindowInfo> out;
  auto stacking = XDisplay::cardinals(link.connection, link.root, link.atoms->clientListStacking, XCB_ATOM_WINDOW);
  if (!stacking) return out;
  for (auto it = stacking->rbegin(); it != stacking->rend(); ++it)
    if (auto info = infoOf(link.connection, link.root, *it, *link.atoms)) out.push_back(std::move(*info));
  return out;
}

bool isReal(const WindowInfo& w, const std::set<std::string>& own) {
  if (w.owner.empty()) return false;
  return engine::WindowFilter::isReal({w.owner, w.title, w.width, w.height, w.level}, own);
}

FocusReading readingOf(const WindowInfo& w) {
  FocusReading r;
  r.window = {w.owner, static_cast<std::int64_t>(w.number)};
  r.pid = w.pid;
  r.app = w.owner;
  r.bundleID = w.owner;
  if (DesktopApps::isTerminal(w.owner)) r.kind = engine::Kind::terminal;
  else if (DesktopApps::isBrowser(w.owner)) r.kind = engine::Kind::browser;
  else r.kind = engine::Kind::app;
  r.title = w.title;
  r.incognito = r.kind == engine::Kind::browser && PrivateTitles::isPrivate(w.owner, w.title);
  r.rect = engine::Rect{w.x, w.y, w.width, w.height};
  return r;
}

}  // namespace

const std::set<std::string>& LiveWindowSource::defaultOwnBundles() {
  static const std::set<std::string> own(engine::Instance::allOwnBundleIDs.begin(), engine::Instance::allOwnBundleIDs.end());
  return own;
}

LiveWindowSource::LiveWindowSource(std::shared_ptr<XDisplay> display, std::set<std::string> ownBundles)
    : display_(std::move(display)), ownBundles_(std::move(ownBundles)) {}

std::optional<FocusReading> LiveWindowSource::focused() {
  try {
    auto link = display_ ? display_->link() : std::nullopt;
    if (!link) return std::nullopt;
    auto infos = windowInfos(*link);
    if (auto active = XDisplay::cardinals(link->connection, link->root, link->atoms->activeWindow, XCB_ATOM_WINDOW);
        active && !active->empty()) {
      for (const auto& w : infos)
        if (w.number == active->front() && isReal(w, ownBundles_)) return readingOf(w);
    }
    for (const auto& w : infos)
      if (isReal(w, ownBundles_)) return readingOf(w);
  } catch (...) {
  }
  return std::nullopt;
}

std::vector<FocusReading> LiveWindowSource::all() {
  std::vector<FocusReading> out;
  try {
    auto link = display_ ? display_->link() : std::nullopt;
    if (!link) return out;
    for (const auto& w : windowInfos(*link))
      if (isReal(w, ownBundles_)) out.push_back(readingOf(w));
  } catch (...) {
    out.clear();
  }
  return out;
}

}  // namespace quorvan::platform
