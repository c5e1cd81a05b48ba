#include "QuorvanDaemon/DataFolderMount.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <utility>
#include <cstdio>
#include <exception>

#include "QuorvanFoundations/PrivateFiles.h"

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

bool storeIn(const std::string& root) {
  struct stat st {};
  return ::lstat((root + "/data.db").c_str(), &st) == 0;
}

// Whether `folder` holds nothing but `only` (or nothing at all); unreadable: no.
bool holdsOnly(const std::string& folder, std::string_view only) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool alone = true;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != ".." && name != only) {
      alone = false;
      break;
    }
  }
  ::closedir(dir);
  return alone;
}

// Whether the mount point `point`, above the data folder `root` (both normal), holds
// only the way down to the data folder, and the data folder no store: what a program
// that made the data folder before its disk came up leaves there, and nothing of the
// user's own.
bool onlyTheWayDown(const std::string& point, const std::string& root) {
  if (storeIn(root)) return false;
  std::string at = point;
  std::string_view rest = std::string_view(root).substr(point == "/" ? 0 : point.size());
  while (!rest.empty()) {
    if (rest.front() == '/') rest.remove_prefix(1);
    const auto slash = rest.find('/');
    const std::string_view next = rest.substr(0, slash);
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return true;  // nothing more down the way
    if (!S_ISDIR(st.st_mode) || !holdsOnly(at, next)) return false;
    at += (at == "/" ? "" : "/") + std::string(next);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  return true;
}

std::string deviceWords(std::uint64_t device) {
  return std::to_string(major(static_cast<dev_t>(device))) + ":" + std::to_string(minor(static_cast<dev_t>(device)));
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

DataFolderMount DataFolderMount::live(const std::string& deviceRecord, const std::string& root) {
  DataFolderMount out{fstabPoints(readBounded("/etc/fstab")), mountinfoPoints(readBounded("/proc/self/mountinfo"))};
  if (!deviceRecord.empty()) {
    out.lastDevice = lastDeviceIn(deviceRecord, root);
    out.lastMount = lastMountIn(deviceRecord, root);
    out.lastDeviceRecord = deviceRecord;
  }
  return out;
}

std::string DataFolderMount::mountOf(const std::string& path, const std::vector<std::string>& points) {
  std::string best = "/";
  for (const auto& p : points) {
    const bool above = p == "/" || (path.rfind(p, 0) == 0 && (path.size() == p.size() || path[p.size()] == '/'));
    if (above && p.size() > best.size()) best = p;
  }
  return best;
}

namespace {
// The record: "<major>:<minor> <data folder>" and, when it lies under a mount other than
// the root file system, a second line "mount <mount point>".
std::optional<std::pair<std::string, std::string>> recordLines(const std::string& record) {
  std::string text = readBounded(record.c_str());
  if (text.size() > 8192 || text.empty() || text.back() != '\n') return std::nullopt;
  text.pop_back();
  const auto newline = text.find('\n');
  if (newline == std::string::npos) return std::make_pair(text, std::string());
  return std::make_pair(text.substr(0, newline), text.substr(newline + 1));
}
}  // namespace

std::optional<std::string> DataFolderMount::lastMountIn(const std::string& record, const std::string& root) {
  if (!lastDeviceIn(record, root)) return std::nullopt;
  const auto lines = recordLines(record);
  if (!lines || !lines->second.starts_with("mount /")) return std::nullopt;
  return normal(lines->second.substr(6));
}

std::optional<std::uint64_t> DataFolderMount::lastDeviceIn(const std::string& record, const std::string& root) {
  const auto lines = recordLines(record);
  if (!lines) return std::nullopt;
  const std::string& text = lines->first;
  const auto space = text.find(' ');
  if (space == std::string::npos || normal(text.substr(space + 1)) != normal(root)) return std::nullopt;
  unsigned long major = 0, minor = 0;
  char tail = 0;
  if (std::sscanf(text.substr(0, space).c_str(), "%lu:%lu%c", &major, &minor, &tail) != 2) return std::nullopt;
  return static_cast<std::uint64_t>(makedev(major, minor));
}

bool DataFolderMount::rememberDevice(const std::string& record, const std::string& root) {
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return false;
  std::string text = deviceWords(static_cast<std::uint64_t>(st.st_dev)) + " " + normal(root) + "\n";
  char resolved[PATH_MAX];
  if (::realpath(root.c_str(), resolved) != nullptr) {
    const auto point = mountOf(normal(resolved), mountinfoPoints(readBounded("/proc/self/mountinfo")));
    if (point != "/") text += "mount " + point + "\n";
  }
  if (readBounded(record.c_str()) == text) return true;
  try {
    engine::PrivateFiles::writeAtomically(record, text);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<std::string> DataFolderMount::readOnly(const std::string& root) {
  if (root.empty() || root.front() != '/') return std::nullopt;
  for (std::string path = normal(root);; path = parentOf(path)) {
    struct statvfs fsInfo {};
    if (::statvfs(path.c_str(), &fsInfo) == 0) {
      if ((fsInfo.f_flag & ST_RDONLY) == 0) return std::nullopt;
      // Built in place: g++ 12 at -O2 warns (array-bounds) where none is, on a temporary
      // std::string(...) with more appended to it.
      std::string said(readOnlyWords);
      said += " (" + path + " is on a read-only mount); waiting for it to be writable, nothing is made in its place";
      return said;
    }
    if (errno != ENOENT || path == "/") return std::nullopt;
  }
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
    // One further up, not mounted, that holds only the way down to a data folder with
    // no store: another program made the folder before the disk came up.
    const std::string wanted = normal(root);
    for (std::string above = path; above != "/"; above = parentOf(above)) {
      const bool under = wanted.rfind(above, 0) == 0 && (wanted.size() == above.size() || wanted[above.size()] == '/');
      if (under && listed(planned, above) && !listed(mounted, above) && onlyTheWayDown(above, wanted))
        return above + ", where the disk holding the data folder " + normal(root) +
               " is mounted, is not mounted yet (the folders on the way were made before it came); waiting for it, "
               "nothing is made in its place";
    }
    // The mount the data folder was last served under is not mounted now, and no store
    // is where it was: a bind mount (of a folder of the same disk: the same device as
    // the folder beneath, so only the mount table tells) or a disk not mounted again.
    if (lastMount && *lastMount != "/" && !listed(mounted, *lastMount) && !storeIn(wanted))
      return *lastMount + ", the mount the data folder " + wanted +
             " was last served under, is not mounted now, and no store is there; waiting for it, nothing is made in "
             "its place (if that mount is gone for good, remove " +
             (lastDeviceRecord.empty() ? std::string("the record of it") : lastDeviceRecord) +
             " and start Quorvan again)";
    // The disk beneath is not the one the data folder was last served from, and holds
    // no store: the one that holds it is not mounted (yet).
    struct stat here {};
    if (lastDevice && ::stat(path.c_str(), &here) == 0 && static_cast<std::uint64_t>(here.st_dev) != *lastDevice &&
        !storeIn(normal(root)))
      return "the data folder " + normal(root) + " was last on another disk (device " + deviceWords(*lastDevice) +
             ") than the one beneath it now (device " + deviceWords(static_cast<std::uint64_t>(here.st_dev)) +
             "), which holds no store; waiting for it, nothing is made in its place (if that disk is gone for good, "
             "remove " + (lastDeviceRecord.empty() ? std::string("the record of it") : lastDeviceRecord) +
             " and start Quorvan again)";
    return std::nullopt;
  }
}

std::optional<std::string> DataFolderMount::waitOut(const std::function<std::optional<std::string>()>& cause,
                                                    const std::function<void(std::chrono::milliseconds)>& pause,
                                                    const std::function<void(const std::string&)>& tell,
                                                    std::chrono::milliseconds first, std::chrono::milliseconds longest,
                                                    std::chrono::milliseconds limit, const LookedAgain& again) {
  std::optional<std::string> told;
  auto wait = first;
  std::chrono::milliseconds waited{0};
  for (int look = 1;; ++look) {
    auto now = cause();
    if (!now) return std::nullopt;
    if (now != told) {
      if (tell) tell(*now);
      told = now;
    } else if (again && waited < limit) {
      again(look, waited, wait);
    }
    if (waited >= limit) return now;
    pause(wait);
    waited += wait;
    wait = std::min(wait * 2, longest);
  }
}

}  // namespace quorvan::daemon
