// The engine's window source over X11: the focused window and every visible window,
// read afresh on each call from the window manager's EWMH properties
// (_NET_ACTIVE_WINDOW, _NET_CLIENT_LIST_STACKING, _NET_WM_NAME, _NET_WM_PID, WM_CLASS,
// _NET_WM_WINDOW_TYPE, _NET_WM_STATE). A window without a PID, a WM_CLASS or a
// geometry is left out; so are windows of the product's own apps, docks, menus,
// notifications and windows under 120 x 50. Never throws: a missing display gives no
// window.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "Platforms/Linux/DesktopLinux/XDisplay.h"
#include "QuorvanEngine/Capture/CaptureSeams.h"

namespace quorvan::platform {

class LiveWindowSource final : public engine::WindowSource {
 public:
  static const std::set<std::string>& defaultOwnBundles();

  explicit LiveWindowSource(std::shared_ptr<XDisplay> display, std::set<std::string> ownBundles = defaultOwnBundles());

  // The window the window manager names active, when it is real; otherwise the front-most
  // real window.
  std::optional<engine::FocusReading> focused() override;
  // Front-most first.
  std::vector<engine::FocusReading> all() override;

 private:
  std::shared_ptr<XDisplay> display_;
  std::set<std::string> ownBundles_;
};

}  // namespace quorvan::platform
