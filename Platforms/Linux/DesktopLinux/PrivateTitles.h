// Whether a browser window's title marks it private, from the frozen marks each
// browser family puts on its private windows: the Firefox family ends the title with
// "Private Browsing"; the Chromium family adds " (Incognito)" or its translation,
// Brave " (Private)" and Edge " (InPrivate)". Titles only: a browser that marks nothing
// (Opera, Vivaldi) cannot be judged, and its windows count as not private.
#pragma once

#include <string_view>

namespace quorvan::platform::PrivateTitles {

bool isFirefoxFamily(std::string_view bundleID);
// `bundleID` is a browser's (DesktopApps::isBrowser).
bool isPrivate(std::string_view bundleID, std::string_view title);

}  // namespace quorvan::platform::PrivateTitles
