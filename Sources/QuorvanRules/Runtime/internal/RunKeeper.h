// RunKeeper: the small process that stands between the daemon and one mod run's tool.
//
// A tool may start helpers that leave its process group and session (setsid) and fork
// again so their parent exits: such a helper is in no group we could signal and, once
// orphaned, normally goes to init, out of reach. The keeper is a child subreaper, so
// every orphan of the run is re-parented to it instead of leaving the run's tree; ending
// the run means signalling every process whose parent chain leads to the keeper, and the
// run is over only when the keeper has no child left.
//
// The daemon forks the keeper and talks to it over one sequenced-packet socket: orders
// one byte each (terminate everything, kill everything), notes one fixed record each
// (the tool started, the tool exited, nothing is left). Closing the daemon's sending side
// (or the daemon dying) is an order to kill everything: a run never outlives its daemon.
//
// Everything the keeper and `signalDescendants` run between fork and exit uses only
// system calls and stack or static memory: the keeper is forked from a threaded process.
#pragma once

#include <cstdint>

#include <sys/types.h>

namespace quorvan::rules::internal {

struct KeeperNote {
  enum Kind : std::int32_t { toolStarted = 1, toolExited = 2, treeEmpty = 3 };
  std::int32_t kind = 0;
  std::int32_t value = 0;  // the tool's pid, or its raw wait status
  std::int32_t alone = 0;  // with toolExited: nothing else of the run is alive
};

inline constexpr char keeperOrderTerminate = 'T';
inline constexpr char keeperOrderKill = 'K';

// The descriptors the keeper expects, placed before `runKeeper` is called.
inline constexpr int keeperStdin = 0, keeperStdout = 1, keeperStderr = 2, keeperFailFd = 3, keeperLinkFd = 4;

// What the tool is started with, all prepared before the fork.
struct KeeperLaunch {
  const char* exe = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;  // null: stay where we are
  bool scoped = false;        // scope the tool (ModSandbox::scopeToSelf) before it starts
  int held = 0;               // descriptors placed from keeperLinkFd + 1 on, kept for the tool
};

// Moves `from[i]` to descriptor i for each of the `n` descriptors and closes every other
// one (n at most 64). False when a move failed; errno tells why.
bool placeDescriptors(const int* from, int n);

// Closes every descriptor from `lowest` up.
void closeDescriptorsFrom(int lowest);

// Runs in the freshly forked keeper with the descriptors placed; never returns. The tool's
// exec failure is written (as an int errno) on keeperFailFd.
[[noreturn]] void runKeeper(const KeeperLaunch& launch);

// Sends `sig` to every living process whose parent chain leads to `root` (not `root`
// itself), found afresh in /proc. Returns how many were signalled.
int signalDescendants(pid_t root, int sig);

// Sends `sig` to `pid` only while it is still the child of `parent` (a pidfd pins it
// while the parent is checked, so a reused pid is never signalled).
bool signalIfChildOf(pid_t pid, pid_t parent, int sig);

}  // namespace quorvan::rules::internal
