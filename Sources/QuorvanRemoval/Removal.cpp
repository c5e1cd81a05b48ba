#include "QuorvanRemoval/Removal.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "QuorvanConnectors/ConfigFile/Backup.h"
#include "QuorvanEngine/Data/PenWorkRoot.h"
#include "QuorvanEngineStore/StoreFiles.h"
#include "QuorvanFoundations/InstallLayout.h"
#include "QuorvanFoundations/InstallManifest.h"
#include "QuorvanFoundations/Sha256.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanKit/InstallUndo.h"
#include "QuorvanKit/LoginItems.h"
#include "QuorvanKit/MarkerFiles.h"
#include "QuorvanKit/UserDefaults.h"
#include "QuorvanUpdate/InstallRoot.h"
#include "QuorvanWire/ClientInstance.h"

namespace quorvan::removal {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view copyMarker = ".quorvan-backup-";

bool there(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string env(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v == '/' ? std::string(v) : fallback;
}

std::string agentsFolder(const Places& p) { return p.home + "/.quorvan"; }
std::string dataFolder(const Places& p) { return wire::ClientInstance::supportRoot(p.supportParent); }
std::string menuSettings(const Places& p) {
  return kit::UserDefaults::suitePath(p.home, wire::ClientInstance::menubarID);
}
std::string menuSettingsFolder(const Places& p) {
  const std::string file = menuSettings(p);
  return file.substr(0, file.rfind('/'));
}
std::string modelHostUnit(const Places& p) {
  return p.home + "/.config/systemd/user/" + std::string(wire::ClientInstance::ollamaAgentLabel) + ".service";
}
// The per-user temporary folder made when no runtime folder is set: Quorvan's alone.
std::string ownTemporaryFolder(const Places& p) { return p.tmpDir + "/quorvan-" + std::to_string(p.uid); }

// In the runtime folder (shared with every other program of the session), only what
// carries the product's identifier, its sockets' folder, and the work roots it minted.
std::vector<std::string> runtimeEntries(const Places& p) {
  std::vector<std::string> out;
  std::set<std::string> folders;
  if (!p.runtimeDir.empty()) folders.insert(p.runtimeDir);
  // The per-user temporary folder is this install's only when it has no runtime folder:
  // with one, that folder belongs to another copy of Quorvan of the same user (one run
  // where no runtime folder is set), which it would leave without its sockets.
  const std::string own = ownTemporaryFolder(p);
  struct stat st {};
  // Made for this user, by this user: anything else there is not ours to take.
  if (p.runtimeDir.empty() && ::lstat(own.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == p.uid)
    out.push_back(own);
  for (const auto& folder : folders) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      const std::string path = it->path().string();
      // keyring-add.lock: the daemon's lock around adding the store's key to the keyring.
      const bool named = name.rfind(std::string(wire::ClientInstance::bundlePrefix) + ".", 0) == 0 ||
                         name == "Quorvan" || name == "keyring-add.lock";
      const bool minted = isFolder(path) && there(path + "/" + std::string(engine::PenWorkRoot::markerName));
      if (named || minted) out.push_back(path);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Removes a file, a link or a whole folder (links inside never followed); true when
// nothing is left there.
bool removeAll(const std::string& path, std::string& why) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec && there(path)) {
    why = ec.message();
    return false;
  }
  return !there(path);
}

constexpr std::string_view linkLeadsToNoFolderOfItsOwn =
    "the data folder's link leads there, a folder that holds more than Quorvan's memory, so nothing in it is removed";

// What a linked data folder stands for: the folder the link leads to, when it is one.
std::optional<std::string> linkedFolder(const std::string& path) {
  std::error_code ec;
  if (!fs::is_symlink(path, ec)) return std::nullopt;
  const auto target = fs::canonical(path, ec);
  if (ec || !fs::is_directory(target, ec)) return std::nullopt;
  return target.string();
}

// Whether the folder a data folder's link leads to is one of its own, whose top Quorvan's
// names may be taken from: not "/", nor the home, nor a folder that holds the home, the
// link itself or another of the places the removal goes through (a link made by mistake
// to one of them would otherwise take every database and "frames" folder found there).
bool aFolderOfItsOwn(const std::string& target, const Places& p) {
  const auto holds = [&target](const std::string& place) {
    if (place.empty()) return false;
    std::error_code ec;
    const std::string at = fs::weakly_canonical(place, ec).string();
    if (ec || at.empty()) return false;
    return at == target || at.rfind(target + "/", 0) == 0;
  };
  if (target.empty() || target == "/") return false;
  for (const auto* place : {&p.home, &p.configHome, &p.supportParent, &p.logsDir, &p.runtimeDir, &p.tmpDir})
    if (holds(*place)) return false;
  return !(p.installRoot && holds(*p.installRoot));
}

// The top of a folder, as paths, split into what `ours` names and the rest.
std::pair<std::vector<std::string>, std::vector<std::string>> sortedOut(const std::string& folder,
                                                                        bool (*ours)(const std::string&)) {
  std::vector<std::string> mine, others;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    (ours(it->path().string()) ? mine : others).push_back(it->path().string());
  std::sort(mine.begin(), mine.end());
  std::sort(others.begin(), others.end());
  return {mine, others};
}

std::string listed(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) out += (out.empty() ? "" : ", ") + p;
  return out;
}

struct Steps {
  const Places& places;
  const Seams& seams;
  Report report;

  bool quiet = false;  // once the logs folder is being taken, nothing more is written to it

  void log(const std::string& line) const {
    if (seams.log && !quiet) seams.log("remove: " + line);
  }
  void removed(const std::string& line) {
    log("removed " + line);
    report.removed.push_back(line);
  }
  void notRemoved(const std::string& line) {
    log("could NOT remove " + line);
    report.notRemoved.push_back(line);
  }
  void kept(const std::string& line) {
    log("kept " + line);
    report.kept.push_back(line);
  }
  // A folder whose top holds things Quorvan did not make: Quorvan's go, the others stay
  // (and are named) unless `withOthers`; the folder goes once nothing is left in it.
  void takeOurs(const std::string& folder, const std::string& what, bool (*ours)(const std::string&),
                bool withOthers) {
    if (!there(folder)) return;
    const auto [mine, others] = sortedOut(folder, ours);
    std::size_t failed = report.notRemoved.size();
    for (const auto& path : mine) {
      std::string why;
      if (!removeAll(path, why)) notRemoved(what + " (" + path + "): " + why);
    }
    for (const auto& path : others) {
      std::string why;
      if (!withOthers)
        kept(path + ": not made by Quorvan, so it is kept");
      else if (!removeAll(path, why))
        notRemoved(path + ": " + why);
      else
        removed("a file in " + folder + " that Quorvan did not make (" + path + ")");
    }
    if (report.notRemoved.size() == failed) {
      ::rmdir(folder.c_str());
      removed(what + " (" + folder + ")");
    }
  }
  void take(const std::string& path, const std::string& what) {
    if (!there(path)) return;
    std::string why;
    if (removeAll(path, why))
      removed(what + " (" + path + ")");
    else
      notRemoved(what + " (" + path + "): " + why);
  }
};

void wiring(Steps& s) {
  for (const auto& c : s.seams.connectors) {
    if (!c) continue;
    const auto scan = c->scan();
    const std::string name = scan.identity.name;
    if (scan.state != connectors::ConnectorState::connected && scan.state != connectors::ConnectorState::drifted)
      continue;
    const auto outcome = c->remove();
    if (outcome.result == connectors::ConnectorOutcome::Result::refused) {
      std::string why;
      for (const auto& o : outcome.observations) why += (why.empty() ? "" : "; ") + o.subject + ": " + o.text;
      s.notRemoved("Quorvan's entries in " + name + "'s settings: " + (why.empty() ? "the change was refused" : why));
    } else {
      s.removed("Quorvan's entries in " + name + "'s settings");
    }
  }
  // The copies, those Disconnect just made among them, said as one line: the question
  // counted what was there before it.
  std::size_t copies = 0;
  for (const auto& copy : agentFileCopies(s.places)) {
    std::string why;
    if (removeAll(copy, why)) {
      ++copies;
      s.log("removed a copy Quorvan made of an AI app's file (" + copy + ")");
    } else {
      s.notRemoved("a copy Quorvan made of an AI app's file (" + copy + "): " + why);
    }
  }
  if (copies)
    s.report.removed.push_back("the copies Quorvan made of the AI apps' files (" + std::to_string(copies) +
                               ", those taking its entries out made among them)");
}

// The memory's folder; one that is a link to another disk takes Quorvan's files there
// too, and names what else it finds there, which stays. A link that leads to no folder of
// its own (the home, "/", a folder holding the link) goes alone, and what it led to stays,
// named.
void memoryFolder(Steps& s, const std::string& data) {
  const auto target = linkedFolder(data);
  if (!target) {
    s.take(data, "your memory");
    return;
  }
  if (aFolderOfItsOwn(*target, s.places))
    s.takeOurs(*target, "your memory, where the data folder's link leads", madeByQuorvanInDataFolder, false);
  else
    s.kept(*target + ": " + std::string(linkLeadsToNoFolderOfItsOwn));
  std::string why;
  if (removeAll(data, why))
    s.removed("the link to your memory's folder (" + data + " \u2192 " + *target + ")");
  else
    s.notRemoved("the link to your memory's folder (" + data + "): " + why);
}

// The folders the login item and the service's unit went into, when nothing else is in
// them now (a desktop makes them again when it needs them).
void emptyStartupFolders(const Places& p) {
  for (const auto& folder : {p.configHome + "/autostart", p.home + "/.config/systemd/user/default.target.wants",
                             p.home + "/.config/systemd/user", p.home + "/.config/systemd"})
    ::rmdir(folder.c_str());
}

std::vector<int> listedProcesses(const Places& p) {
  std::set<std::string> programs;
  if (p.installRoot)
    for (const auto& root : buildRoots(*p.installRoot))
      if (const auto files = programFiles(root))
        for (const auto& f : *files) programs.insert(f.path);
  std::vector<int> out;
  if (programs.empty()) return out;
  const int self = static_cast<int>(::getpid());
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const int pid = std::atoi(name.c_str());
    if (pid == self) continue;
    std::error_code linkEc;
    auto exe = fs::read_symlink(it->path() / "exe", linkEc).string();
    if (linkEc) continue;
    // A program replaced on disk while it runs reads as "<path> (deleted)".
    if (const auto cut = exe.rfind(" (deleted)"); cut != std::string::npos && cut + 10 == exe.size()) exe.resize(cut);
    if (programs.count(exe)) out.push_back(pid);
  }
  return out;
}

bool alive(int pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

void processes(Steps& s) {
  const auto unit = kit::LoginItems::daemonAgentUnitName();
  const std::string hostUnit = std::string(wire::ClientInstance::ollamaAgentLabel) + ".service";
  if (s.seams.services) {
    for (const auto& u : {unit, hostUnit}) {
      if (s.seams.services->status(u) == kit::LoginItemStatus::notFound && !s.seams.services->isLoaded(u)) continue;
      if (s.seams.services->unregisterUnit(u))
        s.removed("the service " + u + " (stopped and disabled)");
      else
        s.notRemoved("the service " + u + ": the service manager did not stop it");
    }
  }
  const auto find = s.seams.productProcesses ? s.seams.productProcesses : [&p = s.places] { return listedProcesses(p); };
  // A supervisor may start a program again while the others end: each round asks what
  // runs now, until nothing does or the grace is spent; then what is left is killed.
  const auto until = std::chrono::steady_clock::now() + s.seams.grace;
  std::set<int> asked;
  for (;;) {
    const auto running = find();
    std::vector<int> left;
    for (int pid : running)
      if (alive(pid)) left.push_back(pid);
    if (left.empty()) break;
    if (std::chrono::steady_clock::now() >= until) {
      for (int pid : left) ::kill(pid, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      std::vector<int> still;
      for (int pid : find())
        if (alive(pid)) still.push_back(pid);
      for (int pid : still) s.notRemoved("Quorvan's program running as process " + std::to_string(pid) + ": it did not end");
      if (still.empty()) s.removed("Quorvan's programs that did not end when asked (killed)");
      return;
    }
    for (int pid : left)
      if (asked.insert(pid).second) {
        ::kill(pid, SIGTERM);
        s.log("asked process " + std::to_string(pid) + " to end");
      }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!asked.empty()) s.removed("Quorvan's running programs (" + std::to_string(asked.size()) + " ended)");
}

void startup(Steps& s) {
  // The agents' folder and the copies of their files are taken apart, with what they
  // hold said as the removal says it.
  const std::string agents = agentsFolder(s.places) + "/";
  for (const auto& item : kit::InstallUndo::removes(s.places.home, s.places.supportParent)) {
    if (item.path.rfind(agents, 0) == 0 || item.path.find(copyMarker) != std::string::npos) continue;
    std::string why;
    if (removeAll(item.path, why))
      s.removed(item.line);
    else
      s.notRemoved(item.line + ": " + why);
  }
  s.take(modelHostUnit(s.places), "the service that runs the local model host");
}

// Whether anything of an installation is at the root: its manifest or its programs.
bool installedAt(const std::string& root) {
  return there(engine::InstallLayout::shareDir(root) + "/" + std::string(engine::InstallManifestFile::manifestName)) ||
         there(engine::InstallLayout::libexecDir(root)) || there(engine::InstallLayout::binDir(root) + "/quorvan-menu");
}

// Each file the manifest lists goes when it still holds what was installed; then the
// manifest and its key; then the folders left empty, up to the root.
void programs(Steps& s) {
  if (!s.places.installRoot) {
    s.notRemoved("Quorvan's programs: this copy does not run from an installation (see \"Removing Quorvan\" in the README)");
    return;
  }
  const std::string& root = *s.places.installRoot;
  const auto roots = buildRoots(root);
  for (const auto& build : roots) {
    const auto files = programFiles(build);
    if (!files && !installedAt(build)) continue;  // removed already
    if (!files) {
      s.notRemoved("Quorvan's programs in " + build +
                   ": the installation's signed list of its files cannot be read or does not verify, so nothing "
                   "there is removed by guess (see \"Removing Quorvan\" in the README)");
      continue;
    }
    std::set<std::string> folders;
    int gone = 0;
    for (const auto& f : *files) {
      if (!there(f.path)) continue;
      std::string hash;
      try {
        hash = engine::Sha256::fileHex(f.path);
      } catch (const std::exception&) {
      }
      if (hash != f.sha256) {
        s.notRemoved(f.path + ": it is not the file Quorvan installed there (it changed since), so it is kept");
        continue;
      }
      if (::unlink(f.path.c_str()) != 0 && errno != ENOENT) {
        s.notRemoved(f.path + ": " + std::strerror(errno));
        continue;
      }
      ++gone;
      for (fs::path up = fs::path(f.path).parent_path(); up.string().size() > build.size(); up = up.parent_path())
        folders.insert(up.string());
    }
    const std::string share = engine::InstallLayout::shareDir(build);
    for (const auto name : {engine::InstallManifestFile::manifestName, engine::InstallManifestFile::publicKeyName})
      ::unlink((share + "/" + std::string(name)).c_str());
    folders.insert(share);
    // Deepest first; a folder that still holds anything (the user's, or a kept file) stays.
    std::vector<std::string> order(folders.begin(), folders.end());
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& folder : order) ::rmdir(folder.c_str());
    s.removed("Quorvan's programs and their files in " + build + " (" + std::to_string(gone) + " files)");
    if (build != root || roots.size() > 1) ::rmdir(build.c_str());
  }
  // An installation that updates itself: its `current` link and the builds folder.
  if (const auto around = update::InstallRoot::around(root)) {
    const std::string current = around->base() + "/current";
    std::error_code ec;
    if (fs::is_symlink(current, ec) && fs::read_symlink(current, ec).string().rfind("builds/", 0) == 0) {
      ::unlink(current.c_str());
      s.removed("the link to the current build (" + current + ")");
    }
    ::rmdir((around->base() + "/builds").c_str());
  }
  // The desktop entries install-root wrote beside the root, when they start this
  // installation's programs.
  const std::string base = [&] {
    if (const auto around = update::InstallRoot::around(root)) return around->base();
    return root;
  }();
  for (const auto id : {wire::ClientInstance::menubarID, wire::ClientInstance::settingsID}) {
    const std::string entry = base + "/share/applications/" + std::string(id) + ".desktop";
    std::ifstream in(entry);
    if (!in) continue;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("Exec=\"" + base + "/") == std::string::npos) {
      s.notRemoved(entry + ": it does not start this installation's programs, so it is kept");
      continue;
    }
    s.take(entry, "the desktop entry");
  }
  // An installation that updates itself is a folder of its own: what the builds and the
  // desktop entries leave empty of it goes, up to that folder.
  if (update::InstallRoot::around(root))
    for (const auto& folder : {base + "/share/applications", base + "/share", base}) ::rmdir(folder.c_str());
}

}  // namespace

bool madeByQuorvanInAgentsFolder(const std::string& path) { return kit::InstallUndo::madeInAgentsFolderAt(path); }

bool madeByQuorvanInDataFolder(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  if (store::StoreFiles::daemonOwnFiles().count(name)) return true;
  // Its side folders, and the marks and records the apps and the recorder leave there.
  static const std::set<std::string> more{"frames",
                                          "pen",
                                          "reel",
                                          std::string(kit::InstallUndo::cleanStopRecordName),
                                          std::string(kit::MicrophoneWaiver::waiverFileName),
                                          std::string(kit::AgentsLater::fileName)};
  if (more.count(name)) return true;
  for (const std::string_view end : {".db", ".db-wal", ".db-shm", ".db-journal"})
    if (name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0) return true;
  return false;
}

Places Places::current() {
  const auto f = engine::UserFolders::current();
  Places p;
  p.home = f.home;
  p.configHome = env("XDG_CONFIG_HOME", f.home + "/.config");
  p.supportParent = f.supportParent();
  p.logsDir = f.logsDir();
  p.runtimeDir = f.runtimeDir;
  p.tmpDir = f.tmpDir;
  p.installRoot = engine::InstallManifestFile::currentRoot();
  p.uid = static_cast<unsigned>(::getuid());
  return p;
}

std::vector<std::string> agentFileCopies(const Places& p) {
  return kit::InstallUndo::agentFileCopies(p.home, p.configHome);
}

std::optional<std::vector<ProgramFile>> programFiles(const std::string& installRoot) {
  auto manifest = engine::InstallManifestFile::load(installRoot);
  if (!manifest) return std::nullopt;
  std::error_code ec;
  const fs::path root = fs::canonical(installRoot, ec);
  if (ec) return std::nullopt;
  std::vector<ProgramFile> out;
  for (const auto& f : manifest->listedFiles()) {
    // Under the root, by the path as listed: a link on the way out of it is not followed.
    const fs::path at = root / f.path;
    const fs::path parent = fs::weakly_canonical(at.parent_path(), ec);
    if (ec) continue;
    const std::string p = parent.string();
    if (p != root.string() && p.rfind(root.string() + "/", 0) != 0) continue;
    out.push_back({(parent / at.filename()).string(), f.sha256});
  }
  return out;
}

std::vector<std::string> buildRoots(const std::string& installRoot) {
  const auto around = update::InstallRoot::around(installRoot);
  if (!around) return {installRoot};
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(around->base() + "/builds", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    if (it->is_directory(typeEc) && !it->is_symlink(typeEc)) out.push_back(it->path().string());
  }
  std::sort(out.begin(), out.end());
  if (std::find(out.begin(), out.end(), installRoot) == out.end()) out.push_back(installRoot);
  return out;
}

Plan plan(const Places& p, const Seams& seams) {
  Plan out;
  std::vector<std::string> wired;
  for (const auto& c : seams.connectors) {
    if (!c) continue;
    const auto scan = c->scan();
    if (scan.state == connectors::ConnectorState::connected || scan.state == connectors::ConnectorState::drifted)
      wired.push_back(scan.identity.name);
  }
  if (!wired.empty()) {
    std::string names;
    for (const auto& n : wired) names += (names.empty() ? "" : ", ") + n;
    out.goes.push_back("Quorvan's entries in the settings of the AI apps it is connected to (" + names +
                       "), as Disconnect takes them");
  }
  // Taking the entries out makes a copy of each file it changes, as every change does:
  // those go too, so the count is of what is there now.
  if (const auto copies = agentFileCopies(p); !copies.empty())
    out.goes.push_back("the " + std::to_string(copies.size()) + (copies.size() == 1 ? " copy" : " copies") +
                       " Quorvan made of those apps' files before changing them, and those taking its entries "
                       "out makes");
  else if (!wired.empty())
    out.goes.push_back("the copies Quorvan makes of those apps' files as it takes its entries out");
  out.goes.push_back("the service that runs Quorvan's recorder and the login item that starts Quorvan");
  // The agents' folder and the copies have lines of their own here.
  for (const auto& item : kit::InstallUndo::removes(p.home, p.supportParent))
    if (item.path.find("/systemd/") == std::string::npos && item.path.find("/autostart/") == std::string::npos &&
        item.path.rfind(agentsFolder(p) + "/", 0) != 0 && item.path.find(copyMarker) == std::string::npos)
      out.goes.push_back(item.line);
  if (there(modelHostUnit(p))) out.goes.push_back("the service that runs the local model host (" + modelHostUnit(p) + ")");
  out.goes.push_back("Quorvan's running programs and its runtime files");
  if (there(agentsFolder(p))) {
    out.goes.push_back("what your AI apps filed with Quorvan: mods, their runs, runbooks and cards (" + agentsFolder(p) + ")");
    out.othersInAgentsFolder = sortedOut(agentsFolder(p), madeByQuorvanInAgentsFolder).second;
  }
  if (p.installRoot) {
    bool readable = true;
    for (const auto& build : buildRoots(*p.installRoot))
      readable = readable && (programFiles(build).has_value() || !installedAt(build));
    if (readable)
      out.goes.push_back("Quorvan's programs, in " + *p.installRoot);
    else
      out.cannot.push_back("Quorvan's programs in " + *p.installRoot +
                           ": the installation's signed list of its files cannot be read, so they stay (see "
                           "\"Removing Quorvan\" in the README)");
  } else {
    out.cannot.push_back("Quorvan's programs: this copy does not run from an installation, so they stay");
  }
  const std::string data = dataFolder(p);
  const auto linked = linkedFolder(data);
  std::string inData = "your memory: everything Quorvan recorded, in " + data;
  if (linked && !aFolderOfItsOwn(*linked, p)) {
    inData += " (a link to " + *linked + ": only the link goes; " + std::string(linkLeadsToNoFolderOfItsOwn) + ")";
  } else if (linked) {
    inData += " (a link to " + *linked + ": Quorvan's files there go too";
    if (const auto others = sortedOut(*linked, madeByQuorvanInDataFolder).second; !others.empty())
      inData += "; what it did not make there stays: " + listed(others);
    inData += ")";
  }
  const std::vector<std::pair<std::string, std::string>> memory{
      {data, inData},
      {p.logsDir, "the logs, in " + p.logsDir},
      {menuSettingsFolder(p), "the menu's settings, in " + menuSettingsFolder(p)},
  };
  for (const auto& [path, line] : memory) {
    if (!there(path)) continue;
    out.memoryGoes.push_back(line);
    out.memoryKept.push_back(line);
  }
  out.memoryGoes.push_back("the key that opens your memory, in the login keyring (\"Quorvan store key\")");
  out.memoryKept.push_back("the key that opens your memory, in the login keyring");
  return out;
}

Report carryOut(const Places& p, const Seams& seams, bool withMemory, bool withOthers) {
  Steps s{p, seams, {}};
  s.log(std::string("removing Quorvan") + (withMemory ? " and its memory" : ", keeping its memory"));
  wiring(s);
  startup(s);
  processes(s);
  // What came back while the processes ended (a menu that rewrote its login item as it
  // went) goes too: the undo is the same each time, and idempotent.
  startup(s);
  emptyStartupFolders(p);
  for (const auto& path : runtimeEntries(p)) s.take(path, "a runtime file");
  s.takeOurs(agentsFolder(p), "what your AI apps filed with Quorvan", madeByQuorvanInAgentsFolder, withOthers);
  if (withMemory) {
    memoryFolder(s, dataFolder(p));
    s.take(menuSettingsFolder(p), "the menu's settings");
    if (seams.forgetStoreKey) {
      if (const auto why = seams.forgetStoreKey())
        s.notRemoved("the key that opens your memory, in the login keyring: " + *why);
      else
        s.removed("the key that opens your memory, in the login keyring");
    }
  }
  programs(s);
  // Everything else of the same ask is done: the per-user temporary folder the log of
  // this removal may have used is taken last.
  for (const auto& path : runtimeEntries(p)) s.take(path, "a runtime file");
  if (withMemory) {
    // The log of this removal is written up to here; then the logs go, last of all.
    if (seams.flushLog) seams.flushLog();
    s.quiet = true;
    s.take(p.logsDir, "the logs");
  }
  return s.report;
}

}  // namespace quorvan::removal
