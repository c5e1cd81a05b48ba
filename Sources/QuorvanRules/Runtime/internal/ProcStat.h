// ProcStat: the fields of /proc/<pid>/stat the run's tree is judged and ended by.
//
// The spawner (ending a run's strays) and the run cage (judging whose a session is) both
// walk parent chains; they read each link the same way here. The keeper reads its own,
// allocation-free, between fork and exit, and does not use this.
#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

namespace quorvan::rules::internal {

struct ProcStat {
  char state = '?';
  pid_t parent = 0;
  pid_t session = 0;
  unsigned long long start = 0;  // clock ticks after boot; 0 when not given
};

// `procRoot` is "/proc" in the daemon and a fixture folder in tests. Nothing when the
// process is gone or its line does not read as a stat line.
std::optional<ProcStat> readProcStat(const std::string& procRoot, pid_t pid);

}  // namespace quorvan::rules::internal
