// The engine's window source over X11: the focused window and every visible window,
// read afresh on each call from the window manager's EWMH properties
// (_NET_ACTIVE_WINDOW, _NET_CLIENT_LIST_STACKING, _NET_WM_NAME, _NET_WM_PID, WM_CLASS,
// _NET_WM_WINDOW_TYPE, _NET_WM_STATE). An app the engine's app table knows (by window
// class or instance) is reported under the table's id and name; any other under its
// window class. Browser windows carry the page address read through the accessibility
// bus, each window's from its own accessible frame, and the private-window verdict (the
// focused window's with the accessibility check, the others' from titles only). A
// browser window whose address cannot be read is noted in UnreadableWindows, one whose
// private-window check cannot decide in PrivacyUndecided (both until it reads, or
// closes). A window's process is its _NET_WM_PID, else the X server's record of its
// client (X Resource extension), else unknown (pid 0): such a window is still reported
// under its WM_CLASS. A window without a WM_CLASS or a
// geometry is left out; so are docks, menus, notifications, windows under 120 x 50 and
// every window of the product itself (settings, Memories, Stats, the journey, dialogs,
// the tray menu), known by any name it carries (window class or instance, desktop-file
// id) and by its process: an executable of the product's in the installation's folders. Never throws: a missing display gives no
// window.
#pragma once

#include <memory>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "Platforms/Linux/DesktopLinux/Accessibility.h"
#include "Platforms/Linux/DesktopLinux/LiveBrowser.h"
#include "Platforms/Linux/DesktopLinux/XDisplay.h"
#include "QuorvanEngine/Capture/CaptureSeams.h"

namespace quorvan::platform {

class LiveWindowSource final : public engine::WindowSource {
 public:
  static const std::set<std::string>& defaultOwnBundles();

  struct Parts {
    std::shared_ptr<BrowserClassifier> browsers;  // none: one of its own
    std::shared_ptr<AccessibilityBus> bus;        // none: no page address, no accessibility check
    // The page address of one browser window; none: LiveBrowserURL::read over `bus`.
    // A reading without an address and without a reason is not counted as unreadable
    // (a source that asks for no address).
    std::function<LiveBrowserURL::Reading(const LiveBrowserURL::Window&)> pageAddress;
    std::string procRoot = "/proc";
    // Ask the X server for the process of a window without _NET_WM_PID; off shows the
    // last resort (the app named from WM_CLASS alone).
    bool askServerForPids = true;
    // The folders the product's programs run from; none: this installation's (<root>/bin
    // and <root>/libexec/quorvan of the running program).
    std::optional<std::vector<std::string>> ownProgramFolders;
  };

  explicit LiveWindowSource(std::shared_ptr<XDisplay> display, std::set<std::string> ownBundles = defaultOwnBundles());
  LiveWindowSource(std::shared_ptr<XDisplay> display, std::set<std::string> ownBundles, Parts parts);

  // The window the window manager names active, when it is real; otherwise the front-most
  // real window.
  std::optional<engine::FocusReading> focused() override;
  // Front-most first.
  std::vector<engine::FocusReading> all() override;

 private:
  std::shared_ptr<XDisplay> display_;
  std::set<std::string> ownBundles_;
  std::shared_ptr<BrowserClassifier> browsers_;
  std::shared_ptr<AccessibilityBus> bus_;
  std::function<LiveBrowserURL::Reading(const LiveBrowserURL::Window&)> pageAddress_;
  std::string procRoot_;
  bool askServerForPids_ = true;
  std::vector<std::string> ownProgramFolders_;
};

}  // namespace quorvan::platform
