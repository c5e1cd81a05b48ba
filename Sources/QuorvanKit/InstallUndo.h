// InstallUndo: what Cancel install takes back besides the local models, so that nothing
// starts at the next login and a later launch asks for the terms again from the first
// step: the login item (the autostart entry that starts the menu-bar app), the daemon's
// service unit and its enabling link, the terms receipt and every mark setup left, what
// Quorvan wrote into ~/.quorvan, and the copies its connectors made of the AI apps'
// files as they plugged Quorvan in and out (each app's settings are as before). What
// it keeps is everything else of the product's still on disk, each named with where it
// is: the memory recorded during setup and what lies beside it in its folder, the
// menu's settings, the logs, the store's key in the login keyring. The user removes those
// only by asking. The Cancel install question lists both, and the undo removes exactly
// what it listed. Both the settings app and the menu carry the undo out, before either
// ends, so it never depends on which goes first: removing what is already gone is fine.
// Plain functions over the disk; safe from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::kit::InstallUndo {

struct Item {
  std::string path;
  std::string line;  // what the question says of it
  bool operator==(const Item&) const = default;
};

// What is on disk now to remove, in the order it goes. `home` is the user's home,
// `supportParent` the folder that holds the product's data folder.
std::vector<Item> removes(std::string_view home, std::string_view supportParent);
// The record the recorder's clean stop leaves beside its memory.
inline constexpr std::string_view cleanStopRecordName = "clean-stop.json";
// What stays, each with where it is: only what is on disk now (none on a home where
// nothing was made).
std::vector<std::string> keeps(std::string_view home, std::string_view supportParent);
// Carries the undo out: removes what removes() lists now, the lines of what went.
std::vector<std::string> carryOut(std::string_view home, std::string_view supportParent,
                                  const std::function<void(const std::string&)>& log);
// What of the undo is still on disk (the paths of removes()), for a reader who must say
// whether it was carried out.
std::vector<std::string> leftBehind(std::string_view home, std::string_view supportParent);
// The names Quorvan makes at the top of ~/.quorvan (the agents' folder: its runbooks,
// cards, mods and their runs); anything else there is the user's or another program's.
bool madeInAgentsFolder(std::string_view name);
// Whether the entry at `path`, at the top of the agents' folder, is one Quorvan made: one
// of those names, and a folder (as Quorvan makes each of them), never a file or a link a
// user put there under such a name.
bool madeInAgentsFolderAt(const std::string& path);
// The copies Quorvan's connectors made of an agent's files before changing them
// ("<name>.quorvan-backup-<stamp>"), in the folders that hold the agents' files, sorted.
// `configHome` is $XDG_CONFIG_HOME, else <home>/.config.
std::vector<std::string> agentFileCopies(std::string_view home, std::string_view configHome);
// Removes each item (a folder with what is in it, links never followed); one that would
// not go is logged and left out of the answer, the lines of what went.
std::vector<std::string> perform(const std::vector<Item>& items, const std::function<void(const std::string&)>& log);

}  // namespace quorvan::kit::InstallUndo
