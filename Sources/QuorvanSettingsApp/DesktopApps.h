// DesktopApps: the installed applications the app picker offers, read from the XDG
// desktop entries ("<dir>/applications/*.desktop" over $XDG_DATA_HOME and
// $XDG_DATA_DIRS, the user's own first). Each app carries the id the capture side
// names it by (AppTable's canonical id of the desktop-file id), so a rule picked here
// matches the windows the capture reads (the daemon holds an app rule for every other
// name the entry gives, AppFamilies); an AppImage without a window class is named by
// the class read from its image's file name. Hidden and NoDisplay entries and entries
// that are not applications are left out; an id seen twice keeps its first entry.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvan::settings {

struct DesktopApp {
  std::string id;    // the capture's id of the app
  std::string name;  // Name=
  std::string icon;  // Icon= (a theme name or a path), may be empty
  // A browser shortcut's address: its windows are the browser's, so the app can be kept
  // out only by this site (the pane adds a site rule for it and says so).
  std::optional<std::string> site;
  // The id an earlier build stored for a pick of this app, where it differs (an AppImage
  // whose commit id or release channel it kept in the name): such a rule still names it.
  std::optional<std::string> formerID;
  bool named(const std::string& ruleValue) const;
  bool operator==(const DesktopApp&) const = default;
};

namespace DesktopApps {
// The applications folders to read, most important first.
std::vector<std::string> folders(const std::optional<std::string>& dataHome, const std::optional<std::string>& dataDirs,
                                 const std::string& home);
// Every application of those folders, sorted by name (ignoring case).
std::vector<DesktopApp> scan(const std::vector<std::string>& folders);
// One entry's text; none when it is no visible application.
std::optional<DesktopApp> parse(const std::string& desktopFileID, const std::string& text);
// The display name for a rule's app id (or an earlier build's id for it), looked up in
// `apps`; none when absent.
std::optional<std::string> display(const std::vector<DesktopApp>& apps, const std::string& id);
}  // namespace DesktopApps

}  // namespace quorvan::settings
