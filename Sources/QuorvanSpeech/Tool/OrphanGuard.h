// OrphanGuard: ends a speech tool when the daemon that started it goes away, so no
// tool keeps computing for a parent that can no longer read its answer. arm() starts
// one watcher thread that lives as long as the process: it waits on a pidfd of the
// parent (pidfd_open) and wakes at least every pollInterval to compare getppid()
// with the parent seen at start (a re-parented tool has lost its parent even where
// no pidfd could be opened). The orphan action runs at most once per armed watch.
// PR_SET_PDEATHSIG is not used: it fires when the spawning thread ends, not the
// process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace quorvan::speech::OrphanGuard {

inline constexpr int exitCode = 70;
inline constexpr std::chrono::milliseconds pollInterval{2000};

// Writes "<tool>: parent daemon exited — orphaned helper exiting (m:831)\n" to
// standard error in one write and _exits with 70.
[[noreturn]] void exitOrphaned(const std::string& tool);

bool isOrphaned(pid_t original, pid_t current);

// A parent id below 2 is never watched by pidfd (init adopts everybody); only the
// poll runs. When the parent is already gone at arming, onOrphan runs on the calling
// thread before arm returns.
void arm(const std::string& tool, pid_t parent, std::function<pid_t()> currentParent = nullptr,
         std::function<void(const std::string&)> onOrphan = nullptr);

}  // namespace quorvan::speech::OrphanGuard
