// The apps' watch that they stay among the accessibility registry's apps
// (AccessibilityRegistryWatch), over the connection Qt's accessibility bridge keeps to
// the accessibility bus: QtGui names it "a11y" among the process's D-Bus connections,
// and the objects it serves there are the app's, so the registry is pointed at them.
#pragma once

#include <functional>
#include <string>

namespace quorvan::platform {

// Starts the watch; call once, after the QApplication is made (its looks run on the
// application's event loop, and end with it). `say` hears the watch's lines.
void watchAccessibilityRegistry(const std::function<void(const std::string&)>& say);

}  // namespace quorvan::platform
