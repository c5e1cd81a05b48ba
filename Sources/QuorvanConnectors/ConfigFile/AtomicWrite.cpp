#include "QuorvanConnectors/ConfigFile/AtomicWrite.h"

#include <cerrno>
#include <system_error>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QuorvanConnectors/ConfigFile/ConfigFileError.h"
#include "QuorvanConnectors/ConfigFile/ConfigPath.h"
#include "QuorvanFoundations/FileSeam.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanFoundations/Uuid.h"

namespace quorvan::connectors {

namespace {

using engine::FileSeam;

std::string systemText(int err) { return text::lower(std::generic_category().message(err)); }

bool writeAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = FileSeam::current().write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

mode_t defaultMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool AtomicWrite::syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = FileSeam::current().sync(fd) == 0;
  ::close(fd);
  return ok;
}

void AtomicWrite::write(std::string_view bytes, const std::string& path, const std::function<void()>& beforeRename,
                        std::optional<mode_t> wanted) {
  const std::string folder = ConfigPath::folderOf(path);
  const std::string temp = temporaryFor(path);
  // Private until complete; the final bits are set before the rename.
  const int fd = FileSeam::current().openForWriting(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw ConfigFileError(path, systemText(errno));
  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw ConfigFileError(path, systemText(err));
  };
  if (!writeAll(fd, bytes)) abandon(errno);
  struct stat st {};
  const mode_t mode = wanted ? *wanted : ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : defaultMode();
  ::fchmod(fd, mode);  // a failure leaves the private bits, which is safe
  // The bytes must be on disk before the name points at them, or a crash can leave an
  // empty file under the agent's name.
  if (FileSeam::current().sync(fd) != 0) abandon(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    throw ConfigFileError(path, systemText(err));
  }
  if (beforeRename) {
    try {
      beforeRename();
    } catch (...) {
      ::unlink(temp.c_str());
      throw;
    }
  }
  if (FileSeam::current().rename(temp, path) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    throw ConfigFileError(path, systemText(err));
  }
  if (!syncFolder(folder)) throw ConfigFileError(path, "the folder could not be flushed: " + systemText(errno));
}

std::string AtomicWrite::temporaryFor(const std::string& path) {
  return ConfigPath::folderOf(path) + "/." + ConfigPath::nameOf(path) + ".quorvan-" + engine::Uuid::make() + ".tmp";
}

void AtomicWrite::sweep(const std::string& path) {
  const std::string folder = ConfigPath::folderOf(path);
  const auto names = FileSeam::current().listFolder(folder);
  if (!names) return;
  const std::string prefix = "." + ConfigPath::nameOf(path) + ".quorvan-", suffix = ".tmp";
  for (const auto& n : *names)
    if (n.size() > prefix.size() + suffix.size() && n.compare(0, prefix.size(), prefix) == 0 &&
        n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
      FileSeam::current().remove(folder + "/" + n);  // a failure leaves it for the next sweep
}

void AtomicWrite::remove(const std::string& path) {
  if (FileSeam::current().remove(path) != 0) throw ConfigFileError(path, systemText(errno));
  if (!syncFolder(ConfigPath::folderOf(path)))
    throw ConfigFileError(path, "the folder could not be flushed: " + systemText(errno));
}

}  // namespace quorvan::connectors
