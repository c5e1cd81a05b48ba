#include "QuorvanConnectors/ConfigFile/Backup.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "QuorvanConnectors/ConfigFile/AtomicWrite.h"
#include "QuorvanConnectors/ConfigFile/ConfigFileError.h"
#include "QuorvanConnectors/ConfigFile/ConfigPath.h"
#include "QuorvanConnectors/ConfigFile/ConfigRead.h"
#include "QuorvanFoundations/FileSeam.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::connectors {

namespace {

using engine::FileSeam;

const std::string kMarker = ".quorvan-backup-";

std::string backupSystemText(int err) { return text::lower(std::generic_category().message(err)); }

bool linkExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string Backup::stamp(TimePoint at) {
  const std::time_t t = Clock::to_time_t(at);
  std::tm local{};
  ::localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
  return buf;
}

namespace {

// Writes `bytes` to a new private temporary file beside the file (of the kind its next
// locked writer sweeps away), with the file's permission bits, flushed and read back.
std::string writtenTemporary(const std::string& path, const std::string& bytes) {
  struct stat st {};
  const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
  const std::string temp = AtomicWrite::temporaryFor(path);
  const int fd = FileSeam::current().openForWriting(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) throw ConfigFileError(temp, backupSystemText(errno));
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw ConfigFileError(temp, backupSystemText(err));
  };
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = FileSeam::current().write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(n == 0 ? EIO : errno);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (FileSeam::current().sync(fd) != 0) fail(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    throw ConfigFileError(temp, backupSystemText(err));
  }
  if (!ConfigRead::holds(temp, &bytes)) {
    ::unlink(temp.c_str());
    throw ConfigFileError(temp, "the copy did not match the original");
  }
  return temp;
}

// Errors of link(2) that say this file system cannot take a second name.
bool cannotLinkHere(int err) {
  return err == EPERM || err == EXDEV || err == EMLINK || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS;
}

// How many names past the stamp's own a backup tries before it gives up.
constexpr int kNameTries = 1000;

}  // namespace

std::optional<std::string> Backup::make(const std::string& path, TimePoint at, const std::string* known) {
  FileRead original;
  if (!known) {
    original = ConfigRead::read(path);
    if (original.kind == FileRead::Kind::absent) return std::nullopt;
    if (original.kind == FileRead::Kind::failed) throw ConfigFileError(path, original.reason);
    known = &original.bytes;
  }
  // The copy is a file of its own, never a second name of the live file: an agent that
  // rewrites its file in place must not change the backup with it. It is complete
  // before it takes a backup's name, so a process killed half way leaves no partial
  // copy under one. A name already taken is passed over, whether seen before the
  // attempt or found taken by the link (another process's copy of the same second).
  const std::string temp = writtenTemporary(path, *known);
  const std::string base = path + kMarker + stamp(at);
  std::string copy = base;
  bool made = false, renamed = false;
  for (int n = 2; n <= kNameTries + 1 && !made; ++n) {
    if (!linkExists(copy)) {
      made = FileSeam::current().link(temp, copy) == 0;
      int err = made ? 0 : errno;
      if (!made && cannotLinkHere(err)) {
        // No second names on this file system: the complete copy is renamed instead.
        made = renamed = FileSeam::current().rename(temp, copy) == 0;
        err = made ? 0 : errno;
      }
      if (!made && err != EEXIST) {
        ::unlink(temp.c_str());
        throw ConfigFileError(copy, backupSystemText(err));
      }
      if (made) break;
    }
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-%02d", n);
    copy = base + suffix;
  }
  if (!renamed) ::unlink(temp.c_str());  // a failure leaves it for the next sweep
  if (!made) throw ConfigFileError(base, "every backup name for this second is taken");
  if (!AtomicWrite::syncFolder(ConfigPath::folderOf(copy))) {
    const int err = errno;
    ::unlink(copy.c_str());
    throw ConfigFileError(copy, "the folder could not be flushed: " + backupSystemText(err));
  }
  return copy;
}

std::vector<std::string> Backup::all(const std::string& path) {
  const std::string folder = ConfigPath::folderOf(path);
  auto names = FileSeam::current().listFolder(folder);
  if (!names) return {};
  const std::string prefix = ConfigPath::nameOf(path) + kMarker;
  std::vector<std::string> kept;
  for (auto& n : *names)
    if (n.compare(0, prefix.size(), prefix) == 0) kept.push_back(n);
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> out;
  for (const auto& n : kept) out.push_back((folder == "/" ? "" : folder) + "/" + n);
  return out;
}

std::vector<std::string> Backup::prune(const std::string& path) {
  const auto copies = all(path);
  std::vector<std::string> removed;
  if (copies.size() < 3) return removed;
  for (std::size_t i = 0; i + 2 < copies.size(); ++i) {
    ::unlink(copies[i].c_str());
    removed.push_back(copies[i]);
  }
  return removed;
}

}  // namespace quorvan::connectors
