#include "QuorvanDaemon/DataFolderMount.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace quorvan::daemon {

namespace {

// Both tables write a space, a tab, a newline and a backslash in a path as \ooo.
std::string unescaped(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() &&
        std::all_of(field.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                    field.begin() + static_cast<std::ptrdiff_t>(i) + 4, [](char c) { return c >= '0' && c <= '7'; })) {
      out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// The white-space separated fields of one line.
std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

template <class F>
void eachLine(std::string_view text, F&& f) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    f(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// A regular file or a proc file read up to the bound, without blocking on a FIFO.
std::string readBounded(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {};
  struct stat st {};
  std::string out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buf[16384];
    while (out.size() < DataFolderMount::maxTableBytes) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (out.size() > DataFolderMount::maxTableBytes) out.resize(DataFolderMount::maxTableBytes);
  return out;
}

std::string parentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// A path without a trailing slash, "." or empty parts, as the tables write one.
std::string normal(std::string path) {
  std::string out;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    const std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    const std::string_view part(path.data() + start, i - start);
    if (part.empty() || part == ".") continue;
    out += '/';
    out += part;
  }
  return out.empty() ? "/" : out;
}

bool isEmptyFolder(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return false;
  bool empty = true;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(dir);
  return empty;
}

bool listed(const std::vector<std::string>& points, const std::string& path) {
  return std::find(points.begin(), points.end(), path) != points.end();
}

}  // namespace

std::vector<std::string> DataFolderMount::fstabPoints(std::string_view text) {
  std::vector<std::string> out;
  eachLine(text, [&](std::string_view line) {
    const auto fields = fieldsOf(line);
    if (fields.size() < 2 || fields[0].front() == '#') return;
    const std::string point = unescaped(fields[1]);
    if (point.empty() || point.front() != '/') return;  // "none", "swap"
    out.push_back(normal(point));
  });
  return out;
}

std::vector<std::string> DataFolderMount::mountinfoPoints(std::string_view text) {
  std::vector<std::string> out;
  eachLine(text, [&](std::string_view line) {
    const auto fields = fieldsOf(line);
    if (fields.size() < 5) return;
    const std::string point = unescaped(fields[4]);
    if (!point.empty() && point.front() == '/') out.push_back(normal(point));
  });
  return out;
}

DataFolderMount DataFolderMount::live() {
  return DataFolderMount{fstabPoints(readBounded("/etc/fstab")), mountinfoPoints(readBounded("/proc/self/mountinfo"))};
}

std::optional<std::string> DataFolderMount::notThereYet(const std::string& root) const {
  if (root.empty() || root.front() != '/') return std::nullopt;
  // From the data folder up to the first folder that is there.
  for (std::string path = normal(root);; path = parentOf(path)) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT || path == "/") return std::nullopt;  // unreadable: the boot says why as before
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      struct stat target {};
      if (::stat(path.c_str(), &target) == 0) {
        if (!S_ISDIR(target.st_mode)) return std::nullopt;
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
        path = resolved;
      } else {
        if (errno != ENOENT) return std::nullopt;
        char link[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
        const std::string to = n > 0 ? std::string(link, static_cast<std::size_t>(n)) : std::string("?");
        return (path == normal(root) ? "the data folder " + path : path + ", above the data folder " + normal(root)) +
               ", is a link to " + to +
               ", which is not there (a disk not mounted yet?); waiting for it, nothing is made in its place";
      }
    } else if (!S_ISDIR(st.st_mode)) {
      return std::nullopt;  // a file in the way: a lasting cause, said as before
    }
    // The nearest folder that is there: a mount point the system names, not mounted
    // now and empty, is a disk still to come.
    if (path != "/" && listed(planned, path) && !listed(mounted, path) && isEmptyFolder(path))
      return path + ", where the disk holding the data folder " + normal(root) +
             " is mounted, is not mounted yet; waiting for it, nothing is made in its place";
    return std::nullopt;
  }
}

std::optional<std::string> DataFolderMount::waitOut(const std::function<std::optional<std::string>()>& cause,
                                                    const std::function<void(std::chrono::milliseconds)>& pause,
                                                    const std::function<void(const std::string&)>& tell,
                                                    std::chrono::milliseconds first, std::chrono::milliseconds longest,
                                                    std::chrono::milliseconds limit) {
  std::optional<std::string> told;
  auto wait = first;
  std::chrono::milliseconds waited{0};
  for (;;) {
    auto now = cause();
    if (!now) return std::nullopt;
    if (now != told) {
      if (tell) tell(*now);
      told = now;
    }
    if (waited >= limit) return now;
    pause(wait);
    waited += wait;
    wait = std::min(wait * 2, longest);
  }
}

}  // namespace quorvan::daemon
