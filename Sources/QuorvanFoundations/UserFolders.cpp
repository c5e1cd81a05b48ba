#include "QuorvanFoundations/UserFolders.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "QuorvanFoundations/Error.h"
#include "QuorvanFoundations/PrivateFiles.h"

namespace quorvan::engine {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// XDG variables count only when they hold an absolute path.
std::string xdg(const char* name, const std::string& fallback) {
  std::string v = env(name);
  return !v.empty() && v.front() == '/' ? v : fallback;
}

// An account's name with its uid ("root (uid 0)"), or the uid alone.
std::string accountName(uid_t uid) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* out = nullptr;
  const std::string number = "uid " + std::to_string(uid);
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_name)
    return std::string(out->pw_name) + " (" + number + ")";
  return number;
}

std::string passwordHome() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* out = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir) return out->pw_dir;
  return "/";
}

std::mutex currentLock;                  // guards installed
std::optional<UserFolders> installed;    // set by setCurrent or on first read

}  // namespace

UserFolders UserFolders::fromEnvironment() {
  UserFolders f;
  f.home = env("HOME");
  if (f.home.empty()) f.home = passwordHome();
  f.dataHome = xdg("XDG_DATA_HOME", f.home + "/.local/share");
  f.stateHome = xdg("XDG_STATE_HOME", f.home + "/.local/state");
  f.runtimeDir = xdg("XDG_RUNTIME_DIR", "");
  f.tmpDir = env("TMPDIR");
  if (f.tmpDir.empty()) f.tmpDir = "/tmp";
  return f;
}

UserFolders UserFolders::underHome(const std::string& home) {
  UserFolders f;
  f.home = home;
  f.dataHome = home + "/.local/share";
  f.stateHome = home + "/.local/state";
  f.tmpDir = home + "/tmp";
  return f;
}

UserFolders UserFolders::current() {
  std::lock_guard<std::mutex> g(currentLock);
  if (!installed) installed = fromEnvironment();
  return *installed;
}

void UserFolders::setCurrent(std::optional<UserFolders> folders) {
  std::lock_guard<std::mutex> g(currentLock);
  installed = std::move(folders);
}

std::string UserFolders::logsDir() const { return stateHome + "/Quorvan"; }

bool UserFolders::ensureLogsDir() const noexcept {
  try {
    PrivateFiles::createFolders(logsDir());
    return true;
  } catch (...) {
    return false;
  }
}

std::string UserFolders::temporaryFolder() const {
  if (!runtimeDir.empty()) return runtimeDir;
  std::string dir = tmpDir + "/quorvan-" + std::to_string(getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw SystemError(errno, "cannot create temporary folder " + dir);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0)
    throw SystemError(errno, "cannot read temporary folder " + dir);
  if (!S_ISDIR(st.st_mode))
    throw SystemError(ENOTDIR, "temporary folder is not a folder: " + dir);
  if (st.st_uid != getuid())
    throw SystemError(EPERM, "temporary folder " + dir + " belongs to another account, " + accountName(st.st_uid) +
                                 ", not to you");
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    throw SystemError(errno, "cannot make temporary folder private: " + dir);
  return dir;
}

}  // namespace quorvan::engine
