// Which X11 applications are terminals and browsers. A window's bundle identifier on
// this desktop is the class part of its WM_CLASS (the desktop-file id for apps that
// follow the convention); the tables hold the classes that the common terminals and
// browsers set, compared without regard to ASCII case.
#pragma once

#include <string_view>

namespace quorvan::platform::DesktopApps {

bool isTerminal(std::string_view bundleID);
bool isBrowser(std::string_view bundleID);

}  // namespace quorvan::platform::DesktopApps
