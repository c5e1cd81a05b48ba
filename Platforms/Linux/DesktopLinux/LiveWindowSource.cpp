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
std::int64_t levelOf(const std::optional<std::vector<std::uint32_t>>& types,
                     const std::optional<std::vector<std::uint32_t>>& states, const XAtoms& a) {
  std::int64_t level = 0;
  if (types && !types->empty()) {
    xcb_atom_t t = types->front();
    if (t == a.typeDesktop) return -1;
    if (t == a.typeDock) return 20;
    if (t == a.typeNotification || t == a.typeTooltip || t == a.typePopupMenu || t == a.typeDropdownMenu ||
        t == a.typeCombo || t == a.typeDnd || t == a.typeMenu || t == a.typeSplash)
      return 25;
    if (t == a.typeUtility || t == a.typeToolbar) level = 3;
  }
  if (states) {
    if (std::find(states->begin(), states->end(), a.stateHidden) != states->end()) return -2;
    if (std::find(states->begin(), states->end(), a.stateAbove) != states->end()) level = std::max<std::int64_t>(level, 3);
  }
  return level;
}

// Everything read of one window, asked of the server before any answer is waited for:
// the whole list of windows costs the capture beat one wait or two instead of a dozen
// a window. Each is asked in the form its reading takes (UTF8_STRING, then STRING
// where a name may be in either); which form counts is settled when the answers are in.
struct WindowAsks {
  xcb_window_t window = 0;
  xcb_get_geometry_cookie_t geometry{};
  xcb_translate_coordinates_cookie_t translated{};
  xcb_get_window_attributes_cookie_t attributes{};
  xcb_get_property_cookie_t pid{}, wmClass{}, name{}, legacyName{}, types{}, states{};
  // The desktop-file names (GTK's application id, then KDE's entry), each in both
  // forms; none where the server has no such atom.
  struct Named {
    xcb_get_property_cookie_t utf8{}, latin{};
  };
  std::vector<Named> desktopFile;
};

WindowAsks ask(const XDisplay::Link& link, xcb_window_t w) {
  xcb_connection_t* c = link.connection;
  const XAtoms& a = *link.atoms;
  WindowAsks q;
  q.window = w;
  q.geometry = xcb_get_geometry(c, w);
  q.translated = xcb_translate_coordinates(c, w, link.root, 0, 0);
  q.attributes = xcb_get_window_attributes(c, w);
  q.pid = XDisplay::askCardinals(c, w, a.wmPid, XCB_ATOM_CARDINAL);
  // WM_CLASS is "instance\0class\0"; the class names the application.
  q.wmClass = XDisplay::askText(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
  for (xcb_atom_t named : {a.gtkApplicationId, a.kdeDesktopFile}) {
    if (named == XCB_ATOM_NONE) continue;
    q.desktopFile.push_back({XDisplay::askText(c, w, named, a.utf8String), XDisplay::askText(c, w, named, XCB_ATOM_STRING)});
  }
  q.name = XDisplay::askText(c, w, a.wmName, a.utf8String);
  q.legacyName = XDisplay::askText(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
  q.types = XDisplay::askCardinals(c, w, a.wmWindowType, XCB_ATOM_ATOM);
  q.states = XDisplay::askCardinals(c, w, a.wmState, XCB_ATOM_ATOM);
  return q;
}

// The answers to `ask`, every one taken (an unmapped window's too, so none is left
// behind on the connection). `needsServerPid` is set for a mapped window that names no
// process of its own.
std::optional<WindowInfo> answer(const XDisplay::Link& link, const WindowAsks& q, bool& needsServerPid) {
  xcb_connection_t* c = link.connection;
  const XAtoms& a = *link.atoms;
  needsServerPid = false;
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, q.geometry, nullptr);
  xcb_translate_coordinates_reply_t* translated = xcb_translate_coordinates_reply(c, q.translated, nullptr);
  xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(c, q.attributes, nullptr);
  std::optional<WindowInfo> out;
  if (geometry && attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
    WindowInfo info;
    info.number = q.window;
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
  const auto pid = XDisplay::cardinalsFrom(c, q.pid, XCB_ATOM_CARDINAL);
  const auto cls = XDisplay::textFrom(c, q.wmClass, XCB_ATOM_STRING);
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> named;
  for (const auto& n : q.desktopFile)
    named.emplace_back(XDisplay::textFrom(c, n.utf8, a.utf8String), XDisplay::textFrom(c, n.latin, XCB_ATOM_STRING));
  const auto name = XDisplay::textFrom(c, q.name, a.utf8String);
  const auto legacy = XDisplay::textFrom(c, q.legacyName, XCB_ATOM_STRING);
  const auto types = XDisplay::cardinalsFrom(c, q.types, XCB_ATOM_ATOM);
  const auto states = XDisplay::cardinalsFrom(c, q.states, XCB_ATOM_ATOM);
  if (!out) return std::nullopt;
  // The window's process: its _NET_WM_PID, else (asked after, by the caller) the X
  // server's record of the client that made it (xterm, Tk and plain X programs set no
  // _NET_WM_PID), else 0. A window with no known process is still a window of its
  // WM_CLASS app.
  if (pid && !pid->empty() && pid->front() != 0 && pid->front() <= 0x7fffffffu)
    out->pid = static_cast<std::int32_t>(pid->front());
  else needsServerPid = true;
  if (cls) {
    auto first = cls->find('\0');
    if (first != std::string::npos) {
      out->instance = cls->substr(0, first);
      std::string rest = cls->substr(first + 1);
      out->owner = rest.substr(0, rest.find('\0'));
    }
  }
  for (const auto& [utf8, latin] : named) {
    if (!out->desktopFile.empty()) break;
    if (utf8) out->desktopFile = *utf8;
    else if (latin) out->desktopFile = *latin;
  }
  if (name) out->title = *name;
  else if (legacy) out->title = *legacy;
  out->level = levelOf(types, states, a);
  return out;
}

struct Windows {
  std::vector<WindowInfo> infos;  // front-most first
  std::optional<xcb_window_t> active;  // the window the window manager names active
};

Windows windowInfos(const XDisplay::Link& link, bool askServer) {
  Windows out;
  xcb_connection_t* c = link.connection;
  const auto activeAsk = XDisplay::askCardinals(c, link.root, link.atoms->activeWindow, XCB_ATOM_WINDOW);
  auto stacking = XDisplay::cardinalsFrom(
      c, XDisplay::askCardinals(c, link.root, link.atoms->clientListStacking, XCB_ATOM_WINDOW), XCB_ATOM_WINDOW);
  if (auto active = XDisplay::cardinalsFrom(c, activeAsk, XCB_ATOM_WINDOW); active && !active->empty())
    out.active = active->front();
  if (!stacking) return out;
  std::vector<WindowAsks> asks;
  asks.reserve(stacking->size());
  for (auto it = stacking->rbegin(); it != stacking->rend(); ++it) asks.push_back(ask(link, *it));
  std::vector<std::size_t> withoutPid;
  for (const auto& q : asks) {
    bool needsServerPid = false;
    if (auto info = answer(link, q, needsServerPid)) {
      if (needsServerPid) withoutPid.push_back(out.infos.size());
      out.infos.push_back(std::move(*info));
    }
  }
  if (askServer)
    for (std::size_t i : withoutPid)
      if (auto client = XDisplay::clientPid(link, out.infos[i].number)) out.infos[i].pid = *client;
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
    r.loading = address.loading;
    for (const auto& f : address.frames) {
      engine::FramedPage framed{f.url, std::nullopt, f.showing};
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
    auto [infos, active] = windowInfos(*link, askServerForPids_);
    // The windows on screen are listed on every read: a window closed while its
    // private-window check could not decide is no longer named from the next one.
    std::set<std::int64_t> onScreen;
    for (const auto& w : infos) onScreen.insert(static_cast<std::int64_t>(w.number));
    engine::PrivacyUndecided::keepOnly(onScreen);
    Readers readers{*browsers_, bus_.get(), procRoot_, pageAddress_};
    const Judge judge{ownBundles_, procRoot_, ownProgramFolders_};
    if (active) {
      for (const auto& w : infos)
        if (w.number == *active && judge.isReal(w)) return readingOf(w, true, true, readers);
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
    const auto [infos, front] = windowInfos(*link, askServerForPids_);
    std::set<std::int64_t> onScreen;
    for (const auto& w : infos) {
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
