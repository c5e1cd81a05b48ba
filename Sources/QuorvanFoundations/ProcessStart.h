// ProcessStart: when a process started, in clock ticks after boot, as the kernel keeps
// it (field 22 of /proc/<pid>/stat). A pid is reused once its process is gone; the pid
// and its start together name one process, so comparing two readings tells whether the
// process read earlier is still the one behind the pid. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace quorvan::engine {

// The start field of a stat line; nothing when the line is malformed. The command name
// may hold spaces and parentheses, so the fields are counted after the last ')'.
std::optional<std::uint64_t> startTicksOfStatLine(std::string_view line);

// The start of process `pid` under `procRoot` ("/proc"); nothing when it is gone or unreadable.
std::optional<std::uint64_t> processStartTicks(pid_t pid, const std::string& procRoot = "/proc");

// The boot time recorded in a /proc/stat text ("btime <seconds>"); nothing when absent.
std::optional<std::int64_t> bootSecondsOfProcStat(std::string_view text);

// When process `pid` started, in microseconds since the epoch (the boot time plus its
// start ticks); nothing when it is gone or either file is unreadable or malformed.
std::optional<std::int64_t> processStartEpochMicros(pid_t pid, const std::string& procRoot = "/proc");

}  // namespace quorvan::engine
