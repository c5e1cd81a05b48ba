#include "QuorvanKit/InstallUndo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <cstdlib>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanKit/FirstRunWarm.h"
#include "QuorvanKit/LocalModelsDoor.h"
#include "QuorvanKit/LocalModelsProgress.h"
#include "QuorvanKit/LoginItems.h"
#include "QuorvanKit/MarkerFiles.h"
#include "QuorvanKit/UserDefaults.h"
#include "QuorvanWire/ClientInstance.h"

namespace quorvan::kit::InstallUndo {

namespace {

bool there(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string configHomeOf(std::string_view home) {
  const char* set = std::getenv("XDG_CONFIG_HOME");
  return set && *set == '/' ? std::string(set) : std::string(home) + "/.config";
}

constexpr std::string_view copyMarker = ".quorvan-backup-";

}  // namespace

bool madeInAgentsFolder(std::string_view name) {
  static const std::set<std::string, std::less<>> made{"cards",      "mods",  "runbooks", "harness",
                                                       "migrations", "rules", "memory"};
  return made.find(name) != made.end();
}

bool madeInAgentsFolderAt(const std::string& path) {
  struct stat st {};
  return madeInAgentsFolder(std::filesystem::path(path).filename().string()) && ::lstat(path.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

std::vector<std::string> agentFileCopies(std::string_view home, std::string_view configHome) {
  const std::string h(home), c(configHome);
  const std::vector<std::string> folders{h,          h + "/.claude",        h + "/.codex",         h + "/.cursor",
                                         c + "/opencode", c + "/opencode/plugins", c + "/opencode/plugin",
                                         c + "/Claude"};
  std::vector<std::string> out;
  namespace fs = std::filesystem;
  for (const auto& folder : folders) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      const auto at = name.find(copyMarker);
      // "<name>.quorvan-backup-<yyyyMMdd-HHmmss>[-NN]": a copy the connectors made.
      if (at == std::string::npos || at == 0) continue;
      const std::string stamp = name.substr(at + copyMarker.size());
      if (stamp.size() < 15 || !std::isdigit(static_cast<unsigned char>(stamp[0]))) continue;
      std::error_code typeEc;
      if (!it->is_regular_file(typeEc) || it->is_symlink(typeEc)) continue;
      out.push_back(it->path().string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<Item> removes(std::string_view home, std::string_view supportParent) {
  const std::string unit = LoginItems::daemonAgentUnitPath(home);
  const std::string unitFolder = unit.substr(0, unit.rfind('/'));
  const std::vector<Item> all{
      {LoginItems::autostartEntryPath(home), "the login item that starts Quorvan when you log in"},
      {unit, "the service that runs Quorvan's recorder"},
      {unitFolder + "/default.target.wants/" + LoginItems::daemonAgentUnitName(),
       "the link that starts that service when you log in"},
      {TermsReceipt::path(supportParent), "your agreement to the terms (you are asked again next time)"},
      {RecoveryKeyReceipt::path(supportParent), "the mark that you wrote the twelve words down"},
      {MicrophoneWaiver::path(supportParent), "the mark that this computer has no microphone"},
      {AgentsLater::path(supportParent), "the mark that AI apps are plugged in later"},
      {FirstRunWarm::path(supportParent), "the mark that this build was made ready for its first run"},
  };
  std::vector<Item> out;
  for (const auto& item : all)
    if (there(item.path)) out.push_back({item.path, item.line + " (" + item.path + ")"});
  // What the recorder wrote into the agents' folder (its runbooks at every start), and
  // the copies made of the AI apps' files as Quorvan was plugged in and out of them.
  const std::string agents = std::string(home) + "/.quorvan";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(agents, ec), end; !ec && it != end; it.increment(ec))
    if (madeInAgentsFolderAt(it->path().string()))
      out.push_back({it->path().string(), "what Quorvan wrote into " + agents + " (" + it->path().string() + ")"});
  for (const auto& copy : agentFileCopies(home, configHomeOf(home)))
    out.push_back({copy, "a copy Quorvan made of an AI app's settings file (" + copy + ")"});
  return out;
}

namespace {

// A store this build locks with a key does not begin as a plain SQLite file does.
bool lockedWithAKey(const std::string& store) {
  std::ifstream in(store, std::ios::binary);
  char head[16] = {};
  in.read(head, sizeof head);
  return in.gcount() == sizeof head && std::string_view(head, sizeof head) != std::string_view("SQLite format 3\0", 16);
}

}  // namespace

std::vector<std::string> keeps(std::string_view home, std::string_view supportParent) {
  std::vector<std::string> out;
  const std::string folder = wire::ClientInstance::supportRoot(supportParent);
  const std::string store = folder + "/data.db";
  const bool stored = there(store);
  if (stored) out.push_back("the memory recorded during setup, in " + folder + " (delete that folder to remove it too)");
  // Whatever else lies in that folder once the undo is done, named as it is there.
  std::vector<std::string> removed;
  for (const auto& item : removes(home, supportParent)) removed.push_back(item.path);
  std::vector<std::string> beside;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string path = it->path().string();
    const std::string name = it->path().filename().string();
    if (name.rfind("data.db", 0) == 0) continue;
    // The download's progress file goes with the cancel of the download itself, and the
    // receipt of an earlier cancel is this cancel's to remove.
    if (name == LocalModelsProgress::progressFileName || name == LocalModelsDoor::cancelReceiptFileName) continue;
    if (std::find(removed.begin(), removed.end(), path) != removed.end()) continue;
    std::error_code dirEc;
    beside.push_back(name + (it->is_directory(dirEc) ? "/" : ""));
  }
  // Only what is there as the question is asked: the marks a recorder's stop may leave
  // later (that it was quit, what its memory held) are not named before they are made.
  std::sort(beside.begin(), beside.end());
  if (!beside.empty()) {
    std::string names;
    for (const auto& n : beside) names += (names.empty() ? "" : ", ") + n;
    out.push_back("beside it, what Quorvan keeps in " + folder + ": " + names);
  }
  const std::string menu = UserDefaults::suitePath(home, wire::ClientInstance::menubarID);
  if (there(menu)) out.push_back("the menu's settings, in " + menu);
  const std::string logs = engine::UserFolders::current().logsDir();
  if (there(logs)) out.push_back("the logs, in " + logs);
  if (stored && lockedWithAKey(store))
    out.push_back("the key that opens that memory, in the login keyring (\"Quorvan store key\")");
  return out;
}

std::vector<std::string> carryOut(std::string_view home, std::string_view supportParent,
                                  const std::function<void(const std::string&)>& log) {
  auto out = perform(removes(home, supportParent), log);
  // The agents' folder and the login items' folder go once empty: nothing of the user's
  // was left in them.
  ::rmdir((std::string(home) + "/.quorvan").c_str());
  ::rmdir((configHomeOf(home) + "/autostart").c_str());
  return out;
}

std::vector<std::string> leftBehind(std::string_view home, std::string_view supportParent) {
  std::vector<std::string> out;
  for (const auto& item : removes(home, supportParent)) out.push_back(item.path);
  return out;
}

std::vector<std::string> perform(const std::vector<Item>& items, const std::function<void(const std::string&)>& log) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    std::error_code ec;
    std::filesystem::remove_all(item.path, ec);
    if (!there(item.path)) {
      out.push_back(item.line);
      if (log) log("cancel-install: removed " + item.path);
    } else if (log) {
      log("cancel-install: could NOT remove " + item.path + ": " + ec.message());
    }
  }

  return out;
}

}  // namespace quorvan::kit::InstallUndo
