#include "Platforms/Linux/DesktopLinux/DesktopApps.h"

#include <algorithm>
#include <array>

namespace quorvan::platform::DesktopApps {
namespace {

bool equalsFolded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; };
           return lower(x) == lower(y);
         });
}

template <std::size_t N>
bool among(const std::array<std::string_view, N>& table, std::string_view id) {
  return std::any_of(table.begin(), table.end(), [&](std::string_view t) { return equalsFolded(t, id); });
}

constexpr std::array<std::string_view, 16> terminals = {
    "gnome-terminal-server", "org.gnome.Terminal", "org.gnome.Console", "kgx", "konsole", "org.kde.konsole",
    "xterm", "UXTerm", "kitty", "Alacritty", "org.wezfurlong.wezterm", "dev.warp.Warp", "Tilix",
    "xfce4-terminal", "Terminator", "foot"};

constexpr std::array<std::string_view, 12> browsers = {
    "firefox", "firefox-esr", "Navigator", "Chromium", "chromium-browser", "Google-chrome", "Brave-browser",
    "Microsoft-edge", "Vivaldi-stable", "Opera", "librewolf", "org.mozilla.firefox"};

}  // namespace

bool isTerminal(std::string_view bundleID) { return among(terminals, bundleID); }

// A terminal never counts as a browser, whatever the browser table says.
bool isBrowser(std::string_view bundleID) { return !isTerminal(bundleID) && among(browsers, bundleID); }

}  // namespace quorvan::platform::DesktopApps
