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

// Writes `bytes` to a new file under the copy's name, created exclusively with the
// file's permission bits. False when that name is already taken (another process of
// ours made a copy in the same second): the caller takes the next name.
bool writtenBackup(const std::string& path, const std::string& copy, const std::string& bytes) {
  struct stat st {};
  const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
  const int fd = FileSeam::current().openForWriting(copy, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0 && errno == EEXIST) return false;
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
  return true;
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
  const std::string base = path + kMarker + stamp(at);
  std::string copy = base;
  // The copy is a file of its own, never a second name of the live file: an agent that
  // rewrites its file in place must not change the backup with it. A name already
  // taken is passed over, whether seen before the attempt or found at creation.
  bool made = false;
  for (int n = 2; n <= kNameTries + 1; ++n) {
    if (!exists(copy) && writtenBackup(path, copy, *known)) {
      made = true;
      break;
    }
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-%02d", n);
    copy = base + suffix;
  }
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
