#include "Platforms/Linux/DesktopLinux/LiveWindowSource.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "Platforms/Linux/DesktopLinux/PrivateWindows.h"
#include "Platforms/Linux/DesktopLinux/ProcFiles.h"
#include "QuorvanEngine/Capture/AppTable.h"
#include "QuorvanEngine/Capture/UnreadableWindows.h"
#include "QuorvanEngine/Capture/WindowSweep.h"
#include "QuorvanEngine/Privacy/PrivacyUndecided.h"
#include "QuorvanFoundations/InstallLayout.h"
#include "QuorvanFoundations/Instance.h"

namespace quorvan::platform {
namespace {

using engine::FocusReading;

struct WindowInfo {
  xcb_window_t number = 0;
  std::int32_t pid = 0;
  std::string owner;     // WM_CLASS class
  std::string instance;  // WM_CLASS instance
  std::string desktopFile;  // the desktop-file id the window names (GTK application id, KDE entry)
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

// The window's process: its _NET_WM_PID, else the X server's record of the client that
// made it (xterm, Tk and plain X programs set no _NET_WM_PID), else 0. A window with no
// known process is still a window of its WM_CLASS app.
std::int32_t pidOf(const XDisplay::Link& link, xcb_window_t w, bool askServer) {
  auto pid = XDisplay::cardinals(link.connection, w, link.atoms->wmPid, XCB_ATOM_CARDINAL);
  if (pid && !pid->empty() && pid->front() != 0 && pid->front() <= 0x7fffffffu)
    return static_cast<std::int32_t>(pid->front());
  if (askServer)
    if (auto client = XDisplay::clientPid(link, w)) return *client;
  return 0;
}

std::optional<WindowInfo> infoOf(const XDisplay::Link& link, xcb_window_t w, bool askServer) {
  xcb_connection_t* c = link.connection;
  const xcb_window_t root = link.root;
  const XAtoms& a = *link.atoms;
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
  out->pid = pidOf(link, w, askServer);
  // WM_CLASS is "instance\0class\0"; the class names the application.
  if (auto cls = XDisplay::text(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) {
    auto first = cls->find('\0');
    if (first != std::string::npos) {
      out->instance = cls->substr(0, first);
      std::string rest = cls->substr(first + 1);
      out->owner = rest.substr(0, rest.find('\0'));
    }
  }
  for (xcb_atom_t named : {a.gtkApplicationId, a.kdeDesktopFile}) {
    if (named == XCB_ATOM_NONE || !out->desktopFile.empty()) continue;
    if (auto id = XDisplay::text(c, w, named, a.utf8String)) out->desktopFile = *id;
    else if (auto latin = XDisplay::text(c, w, named, XCB_ATOM_STRING)) out->desktopFile = *latin;
  }
  if (auto name = XDisplay::text(c, w, a.wmName, a.utf8String)) out->title = *name;
  else if (auto legacy = XDisplay::text(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING)) out->title = *legacy;
  out->level = levelOf(c, w, a);
  return out;
}

// Front-most first.
std::vector<WindowInfo> windowInfos(const XDisplay::Link& link, bool askServer) {
  std::vector<WindowInfo> out;
  auto stacking = XDisplay::cardinals(link.connection, link.root, link.atoms->clientListStacking, XCB_ATOM_WINDOW);
  if (!stacking) return out;
  for (auto it = stacking->rbegin(); it != stacking->rend(); ++it)
    if (auto info = infoOf(link, *it, askServer)) out.push_back(std::move(*info));
  return out;
}

// The app table's entry for the window's class, or else for its instance.
const engine::KnownApp* knownApp(const WindowInfo& w) {
  if (const auto* a = engine::AppTable::find(w.owner)) return a;
  return engine::AppTable::find(w.instance);
}

// The app-table id of a known app, the window class otherwise.
std::string bundleOf(const WindowInfo& w) {
  const auto* a = knownApp(w);
  return a ? a->id : w.owner;
}

// A window of the product itself: by a name it carries, or by its process, a program
// of the product's run from the installation's folders.
bool isOwnWindow(const WindowInfo& w, const std::string& procRoot, const std::vector<std::string>& programFolders) {
  if (engine::Instance::isOwnAppName(w.owner) || engine::Instance::isOwnAppName(w.instance) ||
      engine::Instance::isOwnAppName(w.desktopFile))
    return true;
  if (w.pid <= 0 || programFolders.empty()) return false;
  auto exe = ProcFiles::exePath(procRoot, w.pid);
  if (!exe) return false;
  if (constexpr std::string_view gone = " (deleted)"; exe->ends_with(gone)) exe->resize(exe->size() - gone.size());
  const auto slash = exe->find_last_of('/');
  if (slash == std::string::npos) return false;
  const std::string_view folder = std::string_view(*exe).substr(0, slash), file = std::string_view(*exe).substr(slash + 1);
  return std::find(programFolders.begin(), programFolders.end(), folder) != programFolders.end() &&
         std::find(engine::Instance::ownProgramNames.begin(), engine::Instance::ownProgramNames.end(), file) !=
             engine::Instance::ownProgramNames.end();
}

struct Judge {
  const std::set<std::string>& own;
  const std::string& procRoot;
  const std::vector<std::string>& programFolders;
  bool isReal(const WindowInfo& w) const {
    if (w.owner.empty()) return false;
    return engine::WindowFilter::isReal({bundleOf(w), w.title, w.width, w.height, w.level}, own) &&
           !isOwnWindow(w, procRoot, programFolders);
  }
};

std::vector<std::string> installationFolders() {
  std::vector<std::string> out;
  auto self = engine::InstallLayout::currentExecutable();
  if (!self) return out;
  if (auto root = engine::InstallLayout::rootOf(*self)) {
    out.push_back(engine::InstallLayout::binDir(*root));
    out.push_back(engine::InstallLayout::libexecDir(*root));
  }
  return out;
}

struct Readers {
  BrowserClassifier& browsers;
  AccessibilityBus* bus;
  const std::string& procRoot;
  const std::function<LiveBrowserURL::Reading(const LiveBrowserURL::Window&)>& address;
};

FocusReading readingOf(const WindowInfo& w, bool focused, bool focusedCheck, const Readers& readers) {
  FocusReading r;
  const auto* known = knownApp(w);
  const std::string bundle = bundleOf(w);
  r.window = {bundle, static_cast<std::int64_t>(w.number)};
  r.pid = w.pid;
  r.app = known ? known->name : w.owner;
  r.bundleID = bundle;
  // Every name the app goes by, so that an app rule holds whichever of them it names.
  const auto addName = [&](std::string name) {
    if (!name.empty() && name != bundle && std::find(r.appNames.begin(), r.appNames.end(), name) == r.appNames.end())
      r.appNames.push_back(std::move(name));
  };
  addName(w.owner);
  addName(w.instance);
  addName(w.desktopFile);
  if (w.pid > 0)
    if (auto exe = ProcFiles::exePath(readers.procRoot, w.pid)) {
      std::string file = exe->substr(exe->find_last_of('/') + 1);
      // A program replaced on disk while it runs (an update) links to "<path> (deleted)".
      if (constexpr std::string_view gone = " (deleted)"; file.ends_with(gone)) file.resize(file.size() - gone.size());
      addName(std::move(file));
    }
  // A terminal is never a browser, whatever the desktop entries say.
  if (known && known->role == engine::AppRole::terminal) r.kind = engine::Kind::terminal;
  else if (readers.browsers.isBrowser(bundle) || (!known && readers.browsers.isBrowser(w.instance)))
    r.kind = engine::Kind::browser;
  else r.kind = engine::Kind::app;
  r.bare = r.kind == engine::Kind::browser && engine::AppTable::showsPageAlone(w.owner, w.instance);
  r.title = w.title;
  if (r.kind == engine::Kind::browser && w.pid <= 0) {
    // Without its process neither the page address nor the private-window check can
    // be read: the window may be private, so nothing of it is recorded.
    r.privacyUnknown = true;
    engine::UnreadableWindows::note(static_cast<std::int64_t>(w.number), r.app, "the window names no process");
  } else if (r.kind == engine::Kind::browser) {
    auto address = readers.address({w.pid, w.title, AXRect{w.x, w.y, w.width, w.height}, focused});
    r.url = std::move(address.url);
    for (const auto& f : address.frames) {
      engine::FramedPage framed{f.url, std::nullopt};
      if (f.box) framed.box = engine::Rect{f.box->x, f.box->y, f.box->width, f.box->height};
      r.frames.push_back(std::move(framed));
    }
    PrivateWindows::Context context;
    context.procRoot = readers.procRoot;
    context.bus = readers.bus;
    const auto number = static_cast<std::int64_t>(w.number);
    auto verdict = PrivateWindows::isPrivate(bundle, w.title, w.pid, number, focusedCheck, context);
    // Chromium marks an incognito window in its accessible frame's title only: a frame
    // taken for the window that bears the mark makes it private (one that cannot be told
    // from a private one is kept out as one).
    for (const auto& frameTitle : address.frameTitles) {
      if (verdict.isPrivate) break;
      if (frameTitle != w.title) verdict = PrivateWindows::privateByTitle(bundle, frameTitle, w.pid, context);
    }
    r.incognito = verdict.isPrivate;
    // A window whose check could not decide is kept out as private and named in health
    // while it stays so; once its check decides, or it closes, it is no longer named.
    if (!verdict.undecided.empty()) engine::PrivacyUndecided::note(number, r.app, verdict.undecided);
    else engine::PrivacyUndecided::decided(number);
    if (r.incognito) {
      r.url.reset();
      r.frames.clear();
    }
    // A private window is left out for being private, not for its address.
    if (r.url || r.incognito) engine::UnreadableWindows::read(number);
    else if (!address.why.empty()) engine::UnreadableWindows::note(number, r.app, address.why);
  }
  r.rect = engine::Rect{w.x, w.y, w.width, w.height};
  return r;
}

}  // namespace

const std::set<std::string>& LiveWindowSource::defaultOwnBundles() {
  static const std::set<std::string> own(engine::Instance::allOwnBundleIDs.begin(), engine::Instance::allOwnBundleIDs.end());
  return own;
}

LiveWindowSource::LiveWindowSource(std::shared_ptr<XDisplay> display, std::set<std::string> ownBundles)
    : LiveWindowSource(std::move(display), std::move(ownBundles), Parts{}) {}

LiveWindowSource::LiveWindowSource(std::shared_ptr<XDisplay> display, std::set<std::string> ownBundles, Parts parts)
    : display_(std::move(display)),
      ownBundles_(std::move(ownBundles)),
      browsers_(parts.browsers ? std::move(parts.browsers) : std::make_shared<BrowserClassifier>()),
      bus_(std::move(parts.bus)),
      pageAddress_(std::move(parts.pageAddress)),
      procRoot_(std::move(parts.procRoot)),
      askServerForPids_(parts.askServerForPids),
      ownProgramFolders_(parts.ownProgramFolders ? std::move(*parts.ownProgramFolders) : installationFolders()) {
  if (!pageAddress_)
    pageAddress_ = [bus = bus_](const LiveBrowserURL::Window& window) -> LiveBrowserURL::Reading {
      if (!bus) return {std::nullopt, "no accessibility bus"};
      return LiveBrowserURL::read(*bus, window);
    };
}

std::optional<FocusReading> LiveWindowSource::focused() {
  try {
    auto link = display_ ? display_->link() : std::nullopt;
    if (!link) return std::nullopt;
    auto infos = windowInfos(*link, askServerForPids_);
    // The windows on screen are listed on every read: a window closed while its
    // private-window check could not decide is no longer named from the next one.
    std::set<std::int64_t> onScreen;
    for (const auto& w : infos) onScreen.insert(static_cast<std::int64_t>(w.number));
    engine::PrivacyUndecided::keepOnly(onScreen);
    Readers readers{*browsers_, bus_.get(), procRoot_, pageAddress_};
    const Judge judge{ownBundles_, procRoot_, ownProgramFolders_};
    if (auto active = XDisplay::cardinals(link->connection, link->root, link->atoms->activeWindow, XCB_ATOM_WINDOW);
        active && !active->empty()) {
      for (const auto& w : infos)
        if (w.number == active->front() && judge.isReal(w)) return readingOf(w, true, true, readers);
    }
    for (const auto& w : infos)
      if (judge.isReal(w)) return readingOf(w, false, true, readers);
  } catch (...) {
  }
  return std::nullopt;
}

std::vector<FocusReading> LiveWindowSource::all() {
  std::vector<FocusReading> out;
  try {
    auto link = display_ ? display_->link() : std::nullopt;
    if (!link) return out;
    // Each browser window carries the address of its own page, read from its own frame.
    Readers readers{*browsers_, bus_.get(), procRoot_, pageAddress_};
    const Judge judge{ownBundles_, procRoot_, ownProgramFolders_};
    std::optional<xcb_window_t> front;
    if (auto active = XDisplay::cardinals(link->connection, link->root, link->atoms->activeWindow, XCB_ATOM_WINDOW);
        active && !active->empty())
      front = active->front();
    std::set<std::int64_t> onScreen;
    for (const auto& w : windowInfos(*link, askServerForPids_)) {
      onScreen.insert(static_cast<std::int64_t>(w.number));
      if (judge.isReal(w)) out.push_back(readingOf(w, front && *front == w.number, false, readers));
    }
    // A window closed while its address could not be read, or while its private-window
    // check could not decide, is no longer counted.
    engine::UnreadableWindows::keepOnly(onScreen);
    engine::PrivacyUndecided::keepOnly(onScreen);
  } catch (...) {
    out.clear();
  }
  return out;
}

}  // namespace quorvan::platform
