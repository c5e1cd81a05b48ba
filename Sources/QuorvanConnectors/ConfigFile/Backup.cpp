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

bool exists(const std::string& path) {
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

// Makes the copy by writing `bytes` to a new file: where the file system cannot link,
// or where the file's inode may still be written in place under another name.
void writtenBackup(const std::string& path, const std::string& copy, const std::string& bytes) {
  struct stat st {};
  const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
  const int fd = FileSeam::current().openForWriting(copy, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) throw ConfigFileError(copy, backupSystemText(errno));
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(copy.c_str());
    throw ConfigFileError(copy, backupSystemText(err));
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
    ::unlink(copy.c_str());
    throw ConfigFileError(copy, backupSystemText(err));
  }
  if (!ConfigRead::holds(copy, &bytes)) {
    ::unlink(copy.c_str());
    throw ConfigFileError(copy, "the copy did not match the original");
  }
}

// Errors of link(2) that say this file system (or this file) cannot take a second
// name; the copy is then written instead. Any other error fails the backup.
bool cannotLinkHere(int err) {
  return err == EPERM || err == EXDEV || err == EMLINK || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS;
}

enum class Linked { done, writeInstead };

// Makes the copy as a second name of the file's own inode. A transaction never writes
// a file in place (every write is a new file renamed over the name), so once the name
// points at the new bytes the old inode is reachable only through the copy and stays
// exactly as it was: the copy costs no bytes written. It counts only when the linked
// inode holds exactly `bytes` and has no third name through which another program
// could still write it in place; its data is flushed (a file the agent wrote moments
// ago may not be on disk yet) before the folder is.
Linked linkedBackup(const std::string& path, const std::string& copy, const std::string& bytes) {
  if (FileSeam::current().link(path, copy) != 0) {
    const int err = errno;
    if (cannotLinkHere(err)) return Linked::writeInstead;
    throw ConfigFileError(copy, backupSystemText(err));
  }
  const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 2 || !ConfigRead::holds(copy, &bytes)) {
    // Another name for the inode, or bytes other than those planned from (the file
    // moved since it was checked): the copy is written from the planned bytes.
    if (fd >= 0) ::close(fd);
    ::unlink(copy.c_str());
    return Linked::writeInstead;
  }
  if (FileSeam::current().sync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(copy.c_str());
    throw ConfigFileError(copy, backupSystemText(err));
  }
  ::close(fd);
  return Linked::done;
}

}  // namespace

std::optional<std::string> Backup::make(const std::string& path, TimePoint at, const std::string* known) {
  FileRead original;
  if (!known) {
    original = ConfigRead::read(path);
    if (original.kind == FileRead::Kind::absent) return std::nullopt;
    if (original.kind == FileRead::Kind::failed) throw ConfigFileError(path, original.reason);
    known = &original.bytes;
  }
  const std::string base = path + kMarker + stamp(at);
  std::string copy = base;
  for (int n = 2; exists(copy); ++n) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-%02d", n);
    copy = base + suffix;
  }
  if (linkedBackup(path, copy, *known) == Linked::writeInstead) writtenBackup(path, copy, *known);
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
