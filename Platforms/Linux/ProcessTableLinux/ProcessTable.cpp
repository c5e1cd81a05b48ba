#include "Platforms/Linux/ProcessTableLinux/ProcessTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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
  // Read on every capture beat and every mute poll during a call, over every process of
  // the machine: each entry is opened relative to the folder and read in one call into
  // a buffer on the stack, with no stream or string built for the many that are not
  // wanted.
  char stat[1024];
  char link[4096];
  char path[64];
  while (const dirent* entry = ::readdir(dir)) {
    if (!allDigits(entry->d_name) || std::strlen(entry->d_name) > 10) continue;
    std::snprintf(path, sizeof path, "%.16s/stat", entry->d_name);
    const ssize_t got = readSmallProcFile(folder, path, stat, sizeof stat);
    if (got <= 0) continue;  // gone since the listing
    // "pid (comm) state ppid ... starttime(22)": the name may hold blanks and parentheses.
    const std::string_view line(stat, static_cast<std::size_t>(got));
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) continue;
    // The fields after the name, counted from 1 (state) to 20 (starttime).
    std::string_view fields[20];
    std::size_t count = 0;
    for (std::size_t at = close + 1; at < line.size() && count < 20;) {
      while (at < line.size() && (line[at] == ' ' || line[at] == '\n')) ++at;
      const std::size_t start = at;
      while (at < line.size() && line[at] != ' ' && line[at] != '\n') ++at;
      if (at > start) fields[count++] = line.substr(start, at - start);
    }
    if (count < 2) continue;  // no parent: not a process line
    ProcessEntry p;
    p.pid = std::atoi(entry->d_name);
    p.comm.assign(line.substr(open + 1, close - open - 1));
    std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), p.ppid);
    if (count == 20 && ticks > 0 && boot > 0) {
      unsigned long long started = 0;
      std::from_chars(fields[19].data(), fields[19].data() + fields[19].size(), started);
      p.startedAt = boot + static_cast<double>(started) / ticks;
    }
    if (!wantsExecutable || wantsExecutable(p.comm)) {
      std::snprintf(path, sizeof path, "%.16s/exe", entry->d_name);
      const ssize_t n = ::readlinkat(folder, path, link, sizeof link - 1);
      if (n > 0) p.executablePath.assign(link, static_cast<std::size_t>(n));
    }
    table.processes.push_back(std::move(p));
  }
  ::closedir(dir);
  std::sort(table.processes.begin(), table.processes.end(),
            [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  return table;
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
