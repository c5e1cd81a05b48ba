#include "Platforms/Linux/ProcessTableLinux/ProcessTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace quorvan::platform {

namespace {

std::optional<std::string> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

double bootEpoch(const std::string& procRoot) {
  const auto stat = slurp(procRoot + "/stat");
  if (!stat) return 0;
  const auto at = stat->find("\nbtime ");
  return at == std::string::npos ? 0 : std::atof(stat->c_str() + at + 7);
}

// A small /proc file (a process's stat is well under 1 KiB) in one read, relative to
// the open folder; 0 or less when it cannot be read.
ssize_t readSmallProcFile(int folder, const char* path, char* buffer, std::size_t size) {
  const int fd = ::openat(folder, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const ssize_t n = ::read(fd, buffer, size);
  ::close(fd);
  return n;
}

bool allDigits(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// One process's entry from its "<pid>/stat" (and, when `withExecutable`, its "exe"
// link), relative to the open folder; none when it went since the listing or its line
// does not read as a process's.
std::optional<ProcessEntry> parseEntry(int folder, const char* pidText, double boot, double ticks,
                                       const std::function<bool(const std::string&)>& withExecutable) {
  // Opened relative to the folder and read in one call into a buffer on the stack,
  // with no stream or string built for the many processes that are not wanted.
  char stat[1024];
  char path[64];
  std::snprintf(path, sizeof path, "%.16s/stat", pidText);
  const ssize_t got = readSmallProcFile(folder, path, stat, sizeof stat);
  if (got <= 0) return std::nullopt;  // gone since the listing
  // "pid (comm) state ppid ... starttime(22)": the name may hold blanks and parentheses.
  const std::string_view line(stat, static_cast<std::size_t>(got));
  const auto open = line.find('('), close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  // The fields after the name, counted from 1 (state) to 20 (starttime).
  std::string_view fields[20];
  std::size_t count = 0;
  for (std::size_t at = close + 1; at < line.size() && count < 20;) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\n')) ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\n') ++at;
    if (at > start) fields[count++] = line.substr(start, at - start);
  }
  if (count < 2) return std::nullopt;  // no parent: not a process line
  ProcessEntry p;
  p.pid = std::atoi(pidText);
  p.comm.assign(line.substr(open + 1, close - open - 1));
  std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), p.ppid);
  if (count == 20 && ticks > 0 && boot > 0) {
    unsigned long long started = 0;
    std::from_chars(fields[19].data(), fields[19].data() + fields[19].size(), started);
    p.startedAt = boot + static_cast<double>(started) / ticks;
  }
  if (!withExecutable || withExecutable(p.comm)) {
    char link[4096];
    std::snprintf(path, sizeof path, "%.16s/exe", pidText);
    const ssize_t n = ::readlinkat(folder, path, link, sizeof link - 1);
    if (n > 0) p.executablePath.assign(link, static_cast<std::size_t>(n));
  }
  return p;
}

// The pids of the open folder, in order.
std::vector<std::int32_t> listedPids(DIR* dir) {
  std::vector<std::int32_t> out;
  while (const dirent* entry = ::readdir(dir))
    if (allDigits(entry->d_name) && std::strlen(entry->d_name) <= 10) out.push_back(std::atoi(entry->d_name));
  std::sort(out.begin(), out.end());
  return out;
}

// The newest pid handed out and the count of threads, from "loadavg" ("0.1 0.2 0.3
// 2/517 40211"); false when there is none to read.
bool readMarker(const std::string& procRoot, std::int64_t& newest, std::int64_t& threads) {
  char text[128];
  const ssize_t got = readSmallProcFile(AT_FDCWD, (procRoot + "/loadavg").c_str(), text, sizeof text - 1);
  if (got <= 0) return false;
  text[got] = 0;
  double a = 0, b = 0, c = 0;
  long long running = 0, all = 0, last = 0;
  if (std::sscanf(text, "%lf %lf %lf %lld/%lld %lld", &a, &b, &c, &running, &all, &last) != 6) return false;
  newest = last;
  threads = all;
  return true;
}

// Whether `pid` is among those handed out after `from` up to `to`: the kernel hands
// pids out in rising order and wraps around at its limit.
bool handedOutBetween(std::int64_t pid, std::int64_t from, std::int64_t to) {
  if (from < 0 || from == to) return false;
  return from < to ? (pid > from && pid <= to) : (pid > from || pid <= to);
}

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double epochSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

ProcessTable readProcessTable(const std::string& procRoot,
                              const std::function<bool(const std::string& comm)>& wantsExecutable) {
  ProcessTable table;
  DIR* dir = ::opendir(procRoot.c_str());
  if (!dir) {
    table.ok = false;
    table.error = errno;
    return table;
  }
  const int folder = ::dirfd(dir);
  const double boot = bootEpoch(procRoot);
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  char pidText[16];
  for (const auto pid : listedPids(dir)) {
    std::snprintf(pidText, sizeof pidText, "%d", static_cast<int>(pid));
    if (auto p = parseEntry(folder, pidText, boot, ticks, wantsExecutable)) table.processes.push_back(std::move(*p));
  }
  ::closedir(dir);
  return table;
}

ProcessTableWatch::ProcessTableWatch(std::string procRoot, double wholeEverySeconds, std::function<double()> clock,
                                     std::function<double()> wallClock)
    : procRoot_(std::move(procRoot)),
      wholeEvery_(wholeEverySeconds),
      clock_(clock ? std::move(clock) : steadySeconds),
      wallClock_(wallClock ? std::move(wallClock) : epochSeconds) {}

ProcessTable ProcessTableWatch::read(const Wants& wantsExecutable) {
  work_ = {};
  const double now = clock_();
  std::int64_t newest = -1, threads = -1;
  const bool marked = readMarker(procRoot_, newest, threads);
  const bool whole = !primed_ || !marked || now - lastWhole_ >= wholeEvery_;
  const bool moved = newest != lastPid_ || threads != lastThreads_;
  // Put off while the last listing is younger than the bound; the marker is then not
  // taken, so the next listing still suspects every pid handed out since the last one.
  const bool putOff = moved && !whole && !listSoon_ && listEvery_ > 0 && now - lastListed_ < listEvery_;
  listSoon_ = false;
  work_.putOff = putOff;
  ProcessTable table;
  DIR* dir = ::opendir(procRoot_.c_str());
  if (!dir) {
    table.ok = false;
    table.error = errno;
    primed_ = false;
    kept_.clear();
    return table;
  }
  const int folder = ::dirfd(dir);
  if (whole || boot_ <= 0) boot_ = bootEpoch(procRoot_);
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const auto wants = [&](const std::string& comm) { return wantsExecutable && wantsExecutable(comm); };
  char pidText[16];
  const auto parse = [&](std::int32_t pid) -> std::optional<Kept> {
    std::snprintf(pidText, sizeof pidText, "%d", static_cast<int>(pid));
    ++work_.parsed;
    auto p = parseEntry(folder, pidText, boot_, ticks, wants);
    if (!p) return std::nullopt;
    const bool wanted = wants(p->comm);
    return Kept{std::move(*p), wanted};
  };
  std::vector<bool> fresh;  // parsed in this read, beside `next`
  std::vector<Kept> next;
  if (whole || (moved && !putOff)) {
    work_.listed = true;
    lastListed_ = now;
    const double wall = wallClock_();
    auto old = kept_.begin();
    for (const auto pid : listedPids(dir)) {
      while (old != kept_.end() && old->entry.pid < pid) ++old;
      const bool known = old != kept_.end() && old->entry.pid == pid;
      const bool suspect = whole || !known || handedOutBetween(pid, lastPid_, newest) ||
                           wall - old->entry.startedAt < youngSeconds;
      if (!suspect) {
        next.push_back(*old);
        fresh.push_back(false);
      } else if (auto k = parse(pid)) {
        next.push_back(std::move(*k));
        fresh.push_back(true);
      }
    }
    if (whole) lastWhole_ = now;
  } else {
    next = std::move(kept_);
    fresh.assign(next.size(), false);
  }
  // What the caller judges by is read again each time: a wanted process that ended, or
  // whose pid now names another process, is not kept from an earlier read.
  std::vector<Kept> kept;
  kept.reserve(next.size());
  for (std::size_t i = 0; i < next.size(); ++i) {
    if (!next[i].wanted || fresh[i]) {
      kept.push_back(std::move(next[i]));
    } else if (auto k = parse(next[i].entry.pid)) {
      kept.push_back(std::move(*k));
    }
  }
  ::closedir(dir);
  kept_ = std::move(kept);
  primed_ = true;
  if (!putOff) {
    lastPid_ = marked ? newest : -1;
    lastThreads_ = marked ? threads : -1;
  }
  table.processes.reserve(kept_.size());
  for (const auto& k : kept_) table.processes.push_back(k.entry);
  return table;
}

bool ProcessTableWatch::listSoonFor(std::int32_t pid) {
  if (pid <= 0 || !primed_) return false;
  const auto known = std::lower_bound(kept_.begin(), kept_.end(), pid,
                                      [](const Kept& k, std::int32_t p) { return k.entry.pid < p; });
  if (known != kept_.end() && known->entry.pid == pid) return false;
  if (std::find(asked_.begin(), asked_.end(), pid) != asked_.end()) return false;
  if (asked_.size() >= askedKept) asked_.erase(asked_.begin());
  asked_.push_back(pid);
  listSoon_ = true;
  return true;
}

std::vector<std::int32_t> processTree(const ProcessTable& table, std::int32_t root) {
  std::vector<std::int32_t> out;
  const bool known = std::any_of(table.processes.begin(), table.processes.end(),
                                 [&](const ProcessEntry& p) { return p.pid == root; });
  if (!known) return out;
  out.push_back(root);
  // Breadth first over the parent links; a pid is never added twice.
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (const auto& p : table.processes)
      if (p.ppid == out[i] && p.pid != root && std::find(out.begin(), out.end(), p.pid) == out.end())
        out.push_back(p.pid);
  }
  return out;
}

// The parent of a process, from its stat line; none when it is gone.
std::optional<std::int32_t> parentOf(const std::string& procRoot, std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  char path[64];
  std::snprintf(path, sizeof path, "%s/%d/stat", procRoot.c_str(), static_cast<int>(pid));
  char stat[1024];
  const ssize_t got = readSmallProcFile(AT_FDCWD, path, stat, sizeof stat);
  if (got <= 0) return std::nullopt;
  // "pid (comm) state ppid": the parent follows the name's last ')' and the state.
  const std::string_view line(stat, static_cast<std::size_t>(got));
  const auto close = line.rfind(')');
  if (close == std::string_view::npos || close + 4 >= line.size()) return std::nullopt;
  std::int32_t parent = 0;
  const char* at = line.data() + close + 4;
  const auto [end, ec] = std::from_chars(at, line.data() + line.size(), parent);
  if (ec != std::errc() || end == at) return std::nullopt;
  return parent;
}

std::optional<std::int32_t> nearestOf(std::int32_t pid, const std::vector<std::int32_t>& roots,
                                      const std::function<std::optional<std::int32_t>(std::int32_t)>& parent) {
  for (int step = 0; step < 64 && pid > 0; ++step) {
    if (std::find(roots.begin(), roots.end(), pid) != roots.end()) return pid;
    const auto up = parent(pid);
    if (!up) return std::nullopt;
    if (*up == pid) return 0;
    pid = *up;
  }
  return 0;
}

std::optional<bool> descendsFrom(std::int32_t pid, const std::vector<std::int32_t>& roots,
                                 const std::function<std::optional<std::int32_t>(std::int32_t)>& parent) {
  const auto nearest = nearestOf(pid, roots, parent);
  if (!nearest) return std::nullopt;
  return *nearest != 0;
}

std::optional<std::string> processLink(const std::string& procRoot, std::int32_t pid, const char* name) {
  if (pid <= 0) return std::nullopt;
  std::error_code ec;
  auto target = std::filesystem::read_symlink(procRoot + "/" + std::to_string(pid) + "/" + name, ec);
  if (ec || target.empty()) return std::nullopt;
  return target.string();
}

}  // namespace quorvan::platform
