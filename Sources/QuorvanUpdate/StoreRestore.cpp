#include "QuorvanUpdate/StoreRestore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace quorvan::update {

namespace {

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::vector<std::string> splitOn(const std::string& s, std::string_view sep) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (;;) {
    const auto at = s.find(sep, from);
    if (at == std::string::npos) {
      out.push_back(s.substr(from));
      return out;
    }
    out.push_back(s.substr(from, at - from));
    from = at + sep.size();
  }
}

std::optional<std::pair<std::int64_t, std::int64_t>> window(double v, double unit, double half) {
  auto lower = static_cast<std::int64_t>(std::floor(unit * (v - half)));
  if (lower < 0) lower = 0;
  const auto upper = static_cast<std::int64_t>(std::ceil(unit * (v + half)));
  if (upper < lower) return std::nullopt;
  return std::make_pair(lower, upper);
}

bool isPlaintextSQLite(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[15];
  const auto n = ::read(fd, head, sizeof head);
  ::close(fd);
  return n == 15 && std::memcmp(head, "SQLite format 3", 15) == 0;
}

// Copies `from` into a new file at `to` (mode 0600) and flushes it to the disk.
std::optional<std::string> copyFlushed(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::string(std::strerror(errno));
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return std::string(std::strerror(e));
  }
  std::optional<std::string> failure;
  char buffer[1 << 16];
  for (;;) {
    const auto n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = std::strerror(errno);
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const auto w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        failure = std::strerror(errno);
        break;
      }
      done += w;
    }
    if (failure) break;
  }
  if (!failure && ::fsync(out) != 0) failure = std::strerror(errno);
  if (::close(out) != 0 && !failure) failure = std::strerror(errno);
  ::close(in);
  return failure;
}

// Every file SQLite keeps beside a database: the rollback journal, the write-ahead log
// and its index. Only the first two carry pages; the index is rebuilt from the log.
constexpr const char* sideSuffixes[] = {"-journal", "-wal", "-shm"};
constexpr const char* carriedSuffixes[] = {"-journal", "-wal"};

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

void flushFolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::optional<VouchedBackup> VouchedBackup::read(const std::vector<std::string>& applyLog) {
  std::optional<std::string> pending;
  std::optional<VouchedBackup> latest;
  for (const auto& line : applyLog) {
    if (!startsWith(line, "BACKUP  ")) continue;
    const auto arrow = line.find(" → ");
    if (arrow != std::string::npos) {
      auto path = trimmed(std::string_view(line).substr(arrow + std::string_view(" → ").size()));
      pending = path.empty() ? std::nullopt : std::optional<std::string>(path);
      continue;
    }
    if (!startsWith(line, "BACKUP  verified") || !pending) continue;
    const auto parts = splitOn(line, " · ");
    std::optional<std::string> size;
    if (parts.size() >= 3) {
      auto s = trimmed(parts[1]);
      if (!s.empty()) size = s;
    }
    latest = VouchedBackup{*pending, size};
    pending.reset();
  }
  return latest;
}

std::optional<std::pair<std::int64_t, std::int64_t>> VouchedBackup::bytes() const {
  if (!statedSize) return std::nullopt;
  std::vector<std::string> pieces;
  for (const auto& p : splitOn(*statedSize, " ")) {
    if (!p.empty()) pieces.push_back(p);
  }
  if (pieces.size() != 2) return std::nullopt;
  const std::string& number = pieces[0];
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(number.c_str(), &end);
  if (end == number.c_str() || *end != '\0' || !std::isfinite(v) || v < 0) return std::nullopt;
  const std::string& unit = pieces[1];
  if (unit == "B") {
    std::string_view digits = number;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::int64_t n = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    return std::make_pair(n, n);
  }
  if (unit == "MB") return window(v, 1048576.0, 0.05);
  if (unit == "GB") return window(v, 1073741824.0, 0.005);
  return std::nullopt;
}

namespace StoreRestore {

Outcome inspect(const VouchedBackup& backup) {
  struct stat st {};
  if (::stat(backup.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return refused(backup.path + " is not a file this computer can measure");
  }
  const auto size = static_cast<std::int64_t>(st.st_size);
  if (size == 0) return refused(backup.path + " is EMPTY, so it is not an undo");
  const auto window = backup.bytes();
  if (!window) {
    if (isPlaintextSQLite(backup.path)) {
      return restored(std::to_string(size) +
                      " bytes behind a plaintext SQLite header; the apply log stated no size this build could read");
    }
    // An encrypted copy can be told from a stray file only by the size the migrator
    // vouched for; without it, putting the copy over the store would be a guess.
    return refused(backup.path + " is " + std::to_string(size) +
                   " bytes, encrypted, and the apply log stated no size this build could read — it cannot be told "
                   "from another file, so it was not put back");
  }
  if (size < window->first || size > window->second) {
    return refused(backup.path + " is " + std::to_string(size) + " bytes and the apply log vouched for " +
                   *backup.statedSize + " (" + std::to_string(window->first) + "–" + std::to_string(window->second) +
                   " bytes, the window that size was rounded from) — this is not the copy the Migrator verified");
  }
  return restored(std::to_string(size) + " bytes, inside the " + *backup.statedSize + " the apply log vouched for");
}

Outcome put(const VouchedBackup& backup, const std::string& store) {
  auto looked = inspect(backup);
  if (!looked.restored) return looked;
  const std::string staging = store + ".restoring";
  const auto clearStaging = [&] {
    ::unlink(staging.c_str());
    for (const char* side : sideSuffixes) ::unlink((staging + side).c_str());
  };
  clearStaging();
  if (auto failure = copyFlushed(backup.path, staging)) {
    clearStaging();
    return refused(backup.path + " could not be copied beside the store (" + *failure + ")");
  }
  ::chmod(staging.c_str(), 0600);
  // The side files SQLite would play onto the copy are its own or none: a journal or
  // log the backup came with travels with it, the store's stale ones never reach it.
  std::vector<std::string> carried;
  for (const char* side : carriedSuffixes) {
    if (!exists(backup.path + side)) continue;
    if (auto failure = copyFlushed(backup.path + side, staging + side)) {
      clearStaging();
      return refused(backup.path + side + " could not be copied beside the store (" + *failure + ")");
    }
    carried.push_back(side);
  }
  // The store's side files are set aside before the copy takes its name, so no moment
  // exists in which the restored copy sits beside a journal that is not its own.
  std::vector<std::string> setAside;
  for (const char* side : sideSuffixes) {
    const std::string from = store + side, to = store + ".stale" + side;
    ::unlink(to.c_str());
    if (::rename(from.c_str(), to.c_str()) == 0) {
      setAside.push_back(side);
    } else if (errno != ENOENT) {
      const std::string why = std::strerror(errno);
      for (const auto& back : setAside) ::rename((store + ".stale" + back).c_str(), (store + back).c_str());
      clearStaging();
      return refused(store + side + " could not be set aside (" + why + "), so the backup was not put back");
    }
  }
  if (::rename(staging.c_str(), store.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    for (const auto& back : setAside) ::rename((store + ".stale" + back).c_str(), (store + back).c_str());
    clearStaging();
    return refused(backup.path + " could not be put back over " + store + ": " + why);
  }
  for (const auto& side : carried) ::rename((staging + side).c_str(), (store + side).c_str());
  flushFolderOf(store);
  for (const auto& side : setAside) ::unlink((store + ".stale" + side).c_str());
  return looked;
}

}  // namespace StoreRestore

}  // namespace quorvan::update
