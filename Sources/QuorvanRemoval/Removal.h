// Removal: Remove Quorvan, the whole product taken off this computer in one go, for the
// settings window's General pane and `quorvan-menu --remove` alike. It is the install
// read backwards, reusing the undos that exist for parts of it: each agent's wiring goes
// as Disconnect takes it (the connectors' own remove), with the copies Quorvan made of
// the agents' files beside them; the service and the login item go as Cancel install
// takes them (InstallUndo), with the local model host's service; the product's
// processes end; the runtime files, ~/.quorvan (what the user's agents filed: mods,
// their runs, runbooks, cards) and the program files go. Asked for, the memory goes too:
// the data folder, the logs, the menu's settings and the store's key in the login keyring.
//
// The program files are taken by the install's signed manifest only: each file it lists
// under the install root goes when it still holds what was installed there (its hash);
// one that does not is left and named. An install whose manifest cannot be read or
// verified (a build folder, a copy put together by hand) keeps its programs, and the
// report says so: the README's manual steps are for that case.
//
// `plan` lists what goes, in words a user reads, before they confirm; `carryOut` does
// it in an order that leaves nothing to restart what was removed (wiring first, so an
// agent no longer starts Quorvan; then the service and processes; the programs last)
// and answers what went and what could not. Every step is tried whatever the others did;
// removing what is already gone counts as removed. Blocking file and process work:
// call it off any interface thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanConnectors/Connector.h"
#include "QuorvanKit/ServiceManager.h"

namespace quorvan::removal {

// Where the product keeps things for this user.
struct Places {
  std::string home;
  std::string configHome;     // $XDG_CONFIG_HOME, else <home>/.config
  std::string supportParent;  // $XDG_DATA_HOME: the data folder is inside it
  std::string logsDir;        // <stateHome>/Quorvan
  std::string runtimeDir;     // $XDG_RUNTIME_DIR; may be empty
  std::string tmpDir;         // the shared temporary folder the per-user one is made in
  std::optional<std::string> installRoot;  // of the running program, when it runs from one
  unsigned uid = 0;

  static Places current();
};

struct Seams {
  std::vector<std::shared_ptr<const connectors::Connector>> connectors;
  // The user's service manager; empty where no user systemd runs (then only the unit
  // files are there to remove).
  std::shared_ptr<kit::ServiceManager> services;
  // Takes the store's key out of the login keyring: none when it went (or there was
  // none), else why it could not.
  std::function<std::optional<std::string>()> forgetStoreKey;
  // The processes to end: the product's programs that run now, other than this one.
  // Defaults to those whose executable is a program the install's manifest lists.
  std::function<std::vector<int>()> productProcesses;
  std::function<void(const std::string&)> log;
  // Writes out what `log` holds, before the logs folder goes.
  std::function<void()> flushLog;
  // How long the product's processes are given to end after being asked, before they
  // are killed.
  std::chrono::milliseconds grace{8000};
};

struct Plan {
  std::vector<std::string> goes;         // what goes in any case
  std::vector<std::string> memoryGoes;   // what goes too when the memory is to go
  std::vector<std::string> memoryKept;   // what stays when it is not
  std::vector<std::string> cannot;       // what this removal cannot take, and why
  // What is in ~/.quorvan that Quorvan did not make (each path): kept unless the user
  // asks for it to go too.
  std::vector<std::string> othersInAgentsFolder;
};
Plan plan(const Places& places, const Seams& seams);

struct Report {
  std::vector<std::string> removed;
  std::vector<std::string> notRemoved;  // each with why
  std::vector<std::string> kept;        // left on purpose (not Quorvan's), each with its path
  bool operator==(const Report&) const = default;
};
// `withOthers`: what is in ~/.quorvan that Quorvan did not make goes too.
Report carryOut(const Places& places, const Seams& seams, bool withMemory, bool withOthers = false);

// Whether the entry at `path`, at the top of ~/.quorvan (the agents' folder), is one
// Quorvan made (one of its folders); anything else there is the user's or another
// program's, a file named like one of its folders too.
bool madeByQuorvanInAgentsFolder(const std::string& path);
// Whether the entry at `path`, in the data folder, is one of Quorvan's files (its
// databases and their logs, its own folders and marker files).
bool madeByQuorvanInDataFolder(const std::string& path);

// The copies Quorvan made of an agent's files before changing them
// ("<name>.quorvan-backup-<stamp>"), in the folders that hold the agents' files.
std::vector<std::string> agentFileCopies(const Places& places);

// What of the install root the manifest lists, placed: each file's path and hash; none
// when the root has no manifest that verifies.
struct ProgramFile {
  std::string path;
  std::string sha256;
};
std::optional<std::vector<ProgramFile>> programFiles(const std::string& installRoot);

// The install roots an installation is made of: the root itself, or for one that
// updates itself (<base>/builds/<n> behind <base>/current) every build in <base>/builds.
std::vector<std::string> buildRoots(const std::string& installRoot);

}  // namespace quorvan::removal
