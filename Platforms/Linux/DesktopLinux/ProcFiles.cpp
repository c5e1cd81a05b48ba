#include "Platforms/Linux/DesktopLinux/ProcFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <memory>

namespace quorvan::platform::ProcFiles {
namespace {

std::optional<std::string> link(const std::string& procRoot, std::int32_t pid, const char* name) {
  if (pid <= 0) return std::nullopt;
  std::error_code ec;
  auto target = std::filesystem::read_symlink(procRoot + "/" + std::to_string(pid) + "/" + name, ec);
  if (ec || target.empty()) return std::nullopt;
  return target.string();
}

std::optional<std::int32_t> number(std::string_view text) {
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// The whole of a small /proc file in one read (a process's stat is well under 1 KiB); an
// idle daemon re-reads every process's stat every few seconds, so no stream is built.
std::optional<std::string> smallFile(int folder, const std::string& path) {
  const int fd = ::openat(folder, path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[1024];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

std::vector<engine::ProcessNode> snapshot(const std::string& procRoot) {
  std::vector<engine::ProcessNode> out;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(procRoot.c_str()), ::closedir);
  if (!dir) return out;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name.size() > 9) continue;
    // "<pid>/stat" is "pid (comm) state ppid ..."; comm may hold spaces and parentheses.
    const auto read = smallFile(::dirfd(dir.get()), name + "/stat");
    if (!read) continue;
    const std::string& stat = *read;
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 4 > stat.size()) continue;
    auto pid = number(name);
    auto ppid = number(std::string_view(stat).substr(close + 4));
    if (!pid || !ppid || *pid <= 0) continue;
    out.push_back({*pid, *ppid, stat.substr(open + 1, close - open - 1)});
  }
  return out;
}

std::optional<std::string> exePath(const std::string& procRoot, std::int32_t pid) { return link(procRoot, pid, "exe"); }

std::optional<std::string> cwd(const std::string& procRoot, std::int32_t pid) { return link(procRoot, pid, "cwd"); }

}  // namespace quorvan::platform::ProcFiles
