// AppFamilies: the names one installed application goes by, read from its XDG desktop
// entry, so that an app rule naming any of them holds for the others too. A window of
// an app picked as "org.example.Quietpad" may say only "Quietpad" (its class, no
// application id) or carry the name of the program its entry starts.
//
// The names an entry gives: its desktop-file id, the last part of a reverse-domain id
// ("org.example.Quietpad" gives "Quietpad", "com.example.app" nothing: a generic word
// names no app), its StartupWMClass, and the program of its Exec= line when that
// program is the app's own: a launcher, an interpreter, a runtime, a terminal or a
// browser ("flatpak", "env", "python3", "electron", "steam", "google-chrome") names no
// app (Flatpak's --command= does), and nor does any program handed an app's id, address
// or archive ("--app-id=", "steam://", "app.asar"), so picking a browser's web app never
// picks the browser. An AppImage also gives the name its windows carry, read from the
// image's file name. Pure parsing, plus one scan of the applications folders; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvan::engine {

using AppFamily = std::vector<std::string>;  // the names of one app, its desktop-file id first

namespace AppFamilies {
// Each key and value of an entry's [Desktop Entry] group, in the entry's order, both
// trimmed; comments, blank lines and other groups are skipped.
void eachEntryKey(const std::string& entryText, const std::function<void(std::string_view, std::string_view)>& each);
// The names one entry gives; empty when the text is no application entry.
AppFamily namesOf(const std::string& desktopFileID, const std::string& entryText);
// The window class an AppImage's windows carry, read from the image its Exec= line
// starts ("/home/u/Apps/Obsidian-1.5.3.AppImage %U" gives "Obsidian"); none for any
// other Exec= line.
std::optional<std::string> appImageClass(const std::string& exec);
// The longer name earlier builds read from the same image, when it differs: they kept
// a commit id or a release channel in it ("Quillmap-e7c3feb" for
// "Quillmap-e7c3feb-x86_64.AppImage"), and a rule picked then still holds that name.
std::optional<std::string> appImageFormerClass(const std::string& exec);
// The web address a browser shortcut opens in the browser's own windows (a browser
// started with an address, and no window class or app id of its own): such windows can
// be told apart only by their site. None for any other entry.
std::optional<std::string> browserShortcutAddress(const std::string& entryText);
// The applications folders of the XDG base directories, most important first.
std::vector<std::string> folders(const std::optional<std::string>& dataHome, const std::optional<std::string>& dataDirs,
                                 const std::string& home);
// Each desktop entry of those folders with its desktop-file id (applications/kde/x.desktop
// is "kde-x"), in folder order; an id seen twice is given only from its first folder.
void eachEntry(const std::vector<std::string>& folders,
               const std::function<void(const std::string& desktopFileID, const std::string& entryText)>& each);
// Every entry of those folders (a desktop-file id seen twice keeps its first entry).
std::vector<AppFamily> scan(const std::vector<std::string>& folders);
// The entries of this desktop, from $XDG_DATA_HOME, $XDG_DATA_DIRS and $HOME.
std::vector<AppFamily> installed();
// The other names of the families that hold `name` (compared as app rules compare
// names), without `name` itself.
std::vector<std::string> aliasesOf(const std::string& name, const std::vector<AppFamily>& families);
}  // namespace AppFamilies

}  // namespace quorvan::engine
