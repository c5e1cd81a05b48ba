// The process table read from /proc (or a folder laid out like it, in tests): each
// process's parent, short command name and start time from "<pid>/stat", and where
// asked its executable from the "<pid>/exe" link. The capture's terminal-agent sensor,
// the meeting detector and the meeting recorder's process trees all read it here, on
// every beat, so each entry is read in one call with no stream built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvan::platform {

// One process of the table.
struct ProcessEntry {
  std::int32_t pid = 0;
  std::int32_t ppid = 0;
  std::string comm;
  std::string executablePath;
  double startedAt = 0;  // seconds since the Unix epoch
};

struct ProcessTable {
  bool ok = true;
  int error = 0;  // errno of a table that could not be read
  std::vector<ProcessEntry> processes;  // in pid order
};

// Reads the table under procRoot ("/proc"); a process that vanishes is left out, one
// whose executable cannot be read keeps an empty path, one whose stat line ends before
// its start time keeps 0. Reading an executable's link
// costs as much as the rest of a process's entry: with wantsExecutable, only the
// processes whose name it takes have theirs read (the others keep an empty path);
// without it, every one.
ProcessTable readProcessTable(const std::string& procRoot = "/proc",
                              const std::function<bool(const std::string& comm)>& wantsExecutable = {});

// The process table kept from one read to the next, for a caller that asks on every
// beat: at rest nearly nothing changes, and parsing every process's stat each time
// was most of an idle daemon's CPU (kernel time under the /proc reads). Entries are
// keyed by pid and start time, so a known process is not parsed again. The folder's
// "loadavg" names the newest pid and the count of threads: while both stay, no
// process has started or ended and the table is not listed at all; when they move,
// the folder is listed and only the new pids are parsed, with those a reused pid may
// stand for (the pids handed out since the last look, which the kernel hands out in
// order) and the young ones (a process just forked may exec into another name). The
// processes the caller wants executables of are read again on every call, so what it
// judges by is never stale; and the whole table is parsed again every
// `wholeEverySeconds`, in case of a change none of these tells. Without a "loadavg"
// (a fake folder), every read parses the whole table, as readProcessTable does.
// `wantsExecutable` is asked once per process, when it is parsed: give one watch one
// rule. Not synchronised: one caller at a time.
class ProcessTableWatch {
 public:
  using Wants = std::function<bool(const std::string& comm)>;
  // `clock`: monotonic seconds (tests step it); `wallClock`: seconds since the epoch,
  // for a process's age.
  explicit ProcessTableWatch(std::string procRoot = "/proc", double wholeEverySeconds = 60,
                             std::function<double()> clock = {}, std::function<double()> wallClock = {});

  ProcessTable read(const Wants& wantsExecutable = {});

  // Lists the folder at most once in `seconds` when the marker moves: on a busy machine
  // the newest pid moves with every thread started anywhere, so a caller on every beat
  // would list the folder on every beat. Between listings a process that started is
  // missing for at most that long, and one that ended stays as long, unless the caller
  // wants its executable (those are read again on every call, so they are never
  // stale). 0, the default, lists whenever the marker moves.
  void listAtMostEvery(double seconds) { listEvery_ = seconds; }

  // A process seen elsewhere (the owner of a window just shown) that the table may not
  // hold yet: when the kept table does not know `pid`, the next read lists the folder
  // whatever the bound, so an app that starts with its window is seen on that beat and
  // not up to the bound later. Each pid asks this once (the last `askedKept` are
  // remembered): an owner that never appears in the folder, such as a process of
  // another pid namespace, does not list it on every beat. True when it asked; the
  // read still lists only when the marker moved since the last listing.
  bool listSoonFor(std::int32_t pid);
  static constexpr std::size_t askedKept = 16;

  // What the last read cost: whether the folder was listed, and how many stat lines
  // were parsed (the wanted processes' re-reads among them).
  struct Work {
    bool listed = false;
    int parsed = 0;
    bool putOff = false;  // the marker moved, but the listing waits for the bound
  };
  Work lastWork() const { return work_; }

  static constexpr double youngSeconds = 10;

 private:
  struct Kept {
    ProcessEntry entry;
    bool wanted = false;
  };
  std::string procRoot_;
  double wholeEvery_;
  std::function<double()> clock_;
  std::function<double()> wallClock_;
  std::vector<Kept> kept_;  // in pid order
  bool primed_ = false;
  bool lastOK_ = true;
  int lastError_ = 0;
  double lastWhole_ = 0;
  double lastListed_ = 0;
  double listEvery_ = 0;
  bool listSoon_ = false;
  std::vector<std::int32_t> asked_;  // the pids listSoonFor took, oldest first
  std::int64_t lastPid_ = -1;
  std::int64_t lastThreads_ = -1;
  double boot_ = 0;
  Work work_;
};

// The process and its descendants, root first; empty when root is not in the table.
std::vector<std::int32_t> processTree(const ProcessTable& table, std::int32_t root);

// The parent of one process, from its stat line; none when it is gone.
std::optional<std::int32_t> parentOf(const std::string& procRoot, std::int32_t pid);

// The first of `roots` on `pid`'s line of ancestors, `pid` itself first, told by that
// line (at most 64 steps; the walk ends at a process without a parent, id 0) rather than
// by the whole table: a few short reads. 0 when the line meets none of them; none when a
// process of the line could not be read (it went meanwhile), so the caller can tell
// "not in the tree" from "not known". `parent` answers a process's parent (parentOf, or
// a cache over it).
std::optional<std::int32_t> nearestOf(std::int32_t pid, const std::vector<std::int32_t>& roots,
                                      const std::function<std::optional<std::int32_t>(std::int32_t)>& parent);

// Whether `pid` is one of `roots` or descends from one: nearestOf's answer as a flag.
std::optional<bool> descendsFrom(std::int32_t pid, const std::vector<std::int32_t>& roots,
                                 const std::function<std::optional<std::int32_t>(std::int32_t)>& parent);

// A link of one process ("exe", "cwd"); none when it is gone or cannot be read.
std::optional<std::string> processLink(const std::string& procRoot, std::int32_t pid, const char* name);

}  // namespace quorvan::platform
