#include "QuorvanRules/Delivery/CompiledFileStore.h"

#include <dirent.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanFoundations/Uuid.h"

namespace quorvan::rules {
namespace {

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd >= 0) ::close(fd);
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string expand(std::string path) {
  if (!path.empty() && path[0] == '~' && (path.size() == 1 || path[1] == '/'))
    path = engine::UserFolders::current().home + path.substr(1);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool endsWithMd(const std::string& name) { return name.size() >= 3 && name.compare(name.size() - 3, 3, ".md") == 0; }

int openDirNoFollow(int at, const std::string& name) {
  return ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Opens a file below an open folder in one call, the kernel refusing any symbolic link
// and any step above the folder; -1 with errno ENOSYS where the kernel lacks the call.
int openBeneath(int dirFd, const std::string& relative, int flags) {
  struct open_how how {};
  how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
  return static_cast<int>(::syscall(SYS_openat2, dirFd, relative.c_str(), &how, sizeof how));
}

// A change time this close to the moment a text was read or written cannot tell a later
// edit apart (file times come from a coarse clock), so such a text is read again.
constexpr std::int64_t kRacyNs = 50'000'000;

std::int64_t nowNs() {
  struct timespec t {};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The form `list` gives a path: its pieces joined by single slashes.
std::string keyOf(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& p : pieces) out += (out.empty() ? "" : "/") + p;
  return out;
}

DiskCompiledFileStore::Stamp stampOf(const struct stat& st) {
  DiskCompiledFileStore::Stamp out;
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  out.size = static_cast<std::int64_t>(st.st_size);
  out.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  out.changedNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return out;
}

}  // namespace

std::vector<std::string> pathPieces(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto at = path.find('/', start);
    if (at == std::string::npos) at = path.size();
    if (at > start) out.push_back(path.substr(start, at - start));
    start = at + 1;
  }
  return out;
}

DiskCompiledFileStore::DiskCompiledFileStore(std::string root, std::optional<std::string> anchor, bool watchFolders)
    : root_(expand(std::move(root))), watchFolders_(watchFolders) {
  std::string a = anchor ? expand(*anchor) : root_.substr(0, root_.rfind('/'));
  if (a.empty()) a = "/";
  anchor_ = a;
  std::string prefix = a == "/" ? "/" : a + "/";
  // A root that does not lie inside its anchor is walked from its own parent.
  if (root_.compare(0, prefix.size(), prefix) != 0) {
    anchor_ = root_.substr(0, root_.rfind('/'));
    if (anchor_.empty()) anchor_ = "/";
    prefix = anchor_ == "/" ? "/" : anchor_ + "/";
  }
  rootBelowAnchor_ = pathPieces(root_.substr(prefix.size()));
}

DiskCompiledFileStore::~DiskCompiledFileStore() {
  if (notify_ >= 0) ::close(notify_);
}

std::optional<std::vector<std::string>> DiskCompiledFileStore::pieces(const std::string& path) {
  auto out = pathPieces(path);
  if (out.empty()) return std::nullopt;
  for (const auto& p : out)
    if (p == "." || p == ".." || p.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

int DiskCompiledFileStore::openParent(const std::vector<std::string>& ps, bool create) const {
  Fd current(::open(anchor_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (current.fd < 0) {
    if (!create || errno != ENOENT) return -1;
    // The anchor is the caller's own folder (the home, or the root's parent); make it
    // the ordinary way, private, when it is missing.
    std::string sofar;
    for (const auto& piece : pathPieces(anchor_)) {
      sofar += "/" + piece;
      if (::mkdir(sofar.c_str(), privateFolder) != 0 && errno != EEXIST) return -1;
    }
    current = Fd(::open(anchor_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (current.fd < 0) return -1;
  }
  std::vector<std::string> walk = rootBelowAnchor_;
  walk.insert(walk.end(), ps.begin(), ps.end() - 1);
  for (const auto& piece : walk) {
    int next = openDirNoFollow(current.fd, piece);
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(current.fd, piece.c_str(), privateFolder) != 0 && errno != EEXIST) return -1;
      next = openDirNoFollow(current.fd, piece);
    }
    if (next < 0) return -1;  // ELOOP / ENOTDIR: a link or a file where a folder should be
    current = Fd(next);
  }
  int out = current.fd;
  current.fd = -1;
  return out;
}

std::optional<std::string> DiskCompiledFileStore::read(const std::string& path) const {
  auto ps = pieces(path);
  if (!ps) return std::nullopt;
  const auto key = keyOf(*ps);
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (inPass_ && view_) {
      auto listed = view_->find(key);
      if (listed == view_->end() || !listed->second) return std::nullopt;
      auto known = known_.find(key);
      if (known != known_.end() && known->second.stamp == *listed->second &&
          known->second.stamp.changedNs + kRacyNs < known->second.seenNs)
        return known->second.text;
    }
  }
  const auto seen = nowNs();
  Stamp stamp;
  auto text = readFromDisk(*ps, stamp);
  std::lock_guard<std::mutex> hold(lock_);
  ++diskReads_;
  if (text && endsWithMd(ps->back())) {
    auto was = known_.find(key);
    if (was == known_.end() || was->second.text != *text) ++generation_;
    known_[key] = Known{stamp, seen, *text};
    if (inPass_ && view_) (*view_)[key] = stamp;
  }
  return text;
}

std::optional<std::string> DiskCompiledFileStore::readFromDisk(const std::vector<std::string>& pieces,
                                                               Stamp& stamp) const {
  const auto* ps = &pieces;
  // Compile passes read every compiled file on every pass: one kernel call resolves the
  // whole path, with the same containment as the folder-by-folder walk below.
  Fd file;
  {
    Fd anchor(::open(anchor_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (anchor.fd < 0) return std::nullopt;
    std::string relative;
    for (const auto& p : rootBelowAnchor_) relative += p + "/";
    for (std::size_t i = 0; i < ps->size(); ++i) relative += (i ? "/" : "") + (*ps)[i];
    file = Fd(openBeneath(anchor.fd, relative, O_RDONLY | O_NOFOLLOW));
    if (file.fd < 0 && errno != ENOSYS) return std::nullopt;
  }
  if (file.fd < 0) {
    Fd dir(openParent(*ps, false));
    if (dir.fd < 0) return std::nullopt;
    file = Fd(::openat(dir.fd, ps->back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.fd < 0) return std::nullopt;
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  stamp = stampOf(st);
  std::string out;
  char buf[65536];
  while (true) {
    auto n = ::read(file.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

void DiskCompiledFileStore::write(const std::string& path, const std::string& textIn) {
  auto ps = pieces(path);
  if (!ps) throw CompiledPathRefused(path);
  Fd dir(openParent(*ps, true));
  if (dir.fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) throw CompiledPathRefused(path);
    throw SystemError(errno, "cannot open the folder of " + path);
  }
  const std::string& name = ps->back();
  const std::string tmp = "." + name + "." + engine::Uuid::make() + ".tmp";
  {
    Fd file(::openat(dir.fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.fd < 0) throw SystemError(errno, "cannot create " + tmp);
    std::size_t done = 0;
    while (done < textIn.size()) {
      auto n = ::write(file.fd, textIn.data() + done, textIn.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        int err = errno;
        ::unlinkat(dir.fd, tmp.c_str(), 0);
        throw SystemError(err, "cannot write " + path);
      }
      done += static_cast<std::size_t>(n);
    }
  }
  // A rename replaces whatever sits at the name (a planted link included) without
  // following it.
  if (::renameat(dir.fd, tmp.c_str(), dir.fd, name.c_str()) != 0) {
    int err = errno;
    ::unlinkat(dir.fd, tmp.c_str(), 0);
    throw SystemError(err, "cannot replace " + path);
  }
  struct stat st {};
  const auto seen = nowNs();
  std::lock_guard<std::mutex> hold(lock_);
  ++generation_;
  const auto key = keyOf(*ps);
  // Only a listed (".md") file is ever served from what was kept; any other file the
  // store writes (a mod run's receipt, its marker) is not kept, or every receipt written
  // would stay in memory for the daemon's life.
  if (!endsWithMd(name)) {
    known_.erase(key);
  } else if (::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
    known_[key] = Known{stampOf(st), seen, textIn};
    if (view_ && endsWithMd(name)) (*view_)[key] = stampOf(st);
  } else {
    known_.erase(key);
    if (view_ && endsWithMd(name)) (*view_)[key] = std::nullopt;
  }
}

std::vector<std::string> DiskCompiledFileStore::list() const {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (inPass_ && view_) {
      std::vector<std::string> out;
      for (const auto& entry : *view_) out.push_back(entry.first);
      return out;
    }
  }
  std::vector<std::string> out;
  for (auto& entry : walk()) out.push_back(std::move(entry.first));
  return out;
}

void DiskCompiledFileStore::beginPass() {
  std::lock_guard<std::mutex> hold(lock_);
  inPass_ = true;
  if (!(notify_ >= 0 && view_ && catchUpFromWatch())) {
    stopWatching();
    view_.emplace();
    ++walks_;
    ++generation_;
    Fd rootDir(openParent({std::string("x")}, false));
    if (rootDir.fd >= 0) {
      if (watchFolders_) startWatching();
      struct stat st {};
      if (notify_ >= 0 && ::fstat(rootDir.fd, &st) == 0) {
        Stamp id;
        id.device = static_cast<std::uint64_t>(st.st_dev);
        id.inode = static_cast<std::uint64_t>(st.st_ino);
        watchedRoot_ = id;
      }
      walkInto(rootDir.fd, "", 0, *view_, notify_ >= 0);
    }
  }
  // Texts are kept only for the files still there, so the memory is bounded by the folder.
  for (auto it = known_.begin(); it != known_.end();) it = view_->count(it->first) ? std::next(it) : known_.erase(it);
}

std::optional<std::uint64_t> DiskCompiledFileStore::passGeneration() const {
  std::lock_guard<std::mutex> hold(lock_);
  if (notify_ < 0 || !view_) return std::nullopt;
  return generation_;
}

void DiskCompiledFileStore::endPass() {
  std::lock_guard<std::mutex> hold(lock_);
  inPass_ = false;
  // While watched, the look at the folder stays and the next pass only catches up.
  if (notify_ < 0) view_.reset();
}

void DiskCompiledFileStore::startWatching() const {
  notify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  watches_.clear();
  watchedRoot_.reset();
}

void DiskCompiledFileStore::stopWatching() const {
  if (notify_ >= 0) ::close(notify_);
  notify_ = -1;
  watches_.clear();
  watchedRoot_.reset();
}

std::optional<DiskCompiledFileStore::Stamp> DiskCompiledFileStore::rootIdentity() const {
  Fd rootDir(openParent({std::string("x")}, false));
  struct stat st {};
  if (rootDir.fd < 0 || ::fstat(rootDir.fd, &st) != 0) return std::nullopt;
  Stamp id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  return id;
}

bool DiskCompiledFileStore::catchUpFromWatch() const {
  // A root moved away (or a folder above it renamed) sends no event to the watches on
  // it, so its identity is checked on every pass: three opens, no listing.
  if (!watchedRoot_ || rootIdentity() != watchedRoot_) return false;
  alignas(struct inotify_event) char buf[16384];
  for (;;) {
    const auto n = ::read(notify_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    if (n <= 0) return false;
    for (const char* p = buf; p < buf + n;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(p);
      p += sizeof(struct inotify_event) + e->len;
      const std::string name = e->len ? std::string(e->name) : std::string();
      if (!applyChange(e->wd, e->mask, name)) return false;
    }
  }
}

bool DiskCompiledFileStore::applyChange(int wd, std::uint32_t mask, const std::string& name) const {
  if (mask & IN_Q_OVERFLOW) return false;  // changes were lost: only a walk can tell
  const auto watch = watches_.find(wd);
  if (watch == watches_.end()) return true;  // a folder no longer followed
  const std::string prefix = watch->second;
  if (mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
    if (prefix.empty()) return false;  // the root itself went
    // A subfolder: its parent's event drops what it held; the watch goes with it.
    forgetFolder(prefix);
    return true;
  }
  if (name.empty()) return true;
  const std::string key = prefix + name;
  if (mask & IN_ISDIR) {
    forgetFolder(key + "/");
    if (endsWithMd(name)) restat(key);
    if (mask & (IN_CREATE | IN_MOVED_TO)) return enterFolder(key + "/");
    return true;
  }
  if (endsWithMd(name)) restat(key);
  return true;
}

void DiskCompiledFileStore::forgetFolder(const std::string& prefix) const {
  ++generation_;
  for (auto it = view_->lower_bound(prefix); it != view_->end() && it->first.compare(0, prefix.size(), prefix) == 0;)
    it = view_->erase(it);
  for (auto it = watches_.begin(); it != watches_.end();) {
    if (it->second.compare(0, prefix.size(), prefix) == 0) {
      ::inotify_rm_watch(notify_, it->first);
      it = watches_.erase(it);
    } else {
      ++it;
    }
  }
}

bool DiskCompiledFileStore::enterFolder(const std::string& prefix) const {
  ++generation_;
  auto ps = pathPieces(prefix);
  const auto depth = static_cast<int>(ps.size());
  if (depth > 64) return true;
  ps.push_back("x");
  Fd dir(openParent(ps, false));
  if (dir.fd < 0) return true;  // gone again, or a link: nothing of it is listed
  walkInto(dir.fd, prefix, depth, *view_, true);
  return notify_ >= 0;  // a folder that could not be watched ends the watching
}

// Any change the watches report moves the generation, even one that leaves the stamp as
// it was: a same-size edit within one tick of the file clock looks just like that.
void DiskCompiledFileStore::restat(const std::string& key) const {
  ++generation_;
  const auto ps = pieces(key);
  if (!ps) return;
  Fd dir(openParent(*ps, false));
  struct stat st {};
  if (dir.fd < 0 || ::fstatat(dir.fd, ps->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    view_->erase(key);
    return;
  }
  (*view_)[key] = S_ISREG(st.st_mode) ? std::optional(stampOf(st)) : std::nullopt;
}

std::int64_t DiskCompiledFileStore::diskReads() const {
  std::lock_guard<std::mutex> hold(lock_);
  return diskReads_;
}

std::vector<std::pair<std::string, std::optional<DiskCompiledFileStore::Stamp>>> DiskCompiledFileStore::walk() const {
  std::vector<std::pair<std::string, std::optional<Stamp>>> out;
  Fd rootDir(openParent({std::string("x")}, false));
  if (rootDir.fd < 0) return out;
  Listing listed;
  walkInto(rootDir.fd, "", 0, listed, false);
  for (auto& entry : listed) out.emplace_back(entry.first, entry.second);
  return out;
}

std::int64_t DiskCompiledFileStore::folderWalks() const {
  std::lock_guard<std::mutex> hold(lock_);
  return walks_;
}

void DiskCompiledFileStore::walkInto(int dirFd, const std::string& prefix, int depth, Listing& into,
                                     bool watch) const {
  if (depth > 64) return;
  if (watch && notify_ >= 0) {
    // Watched before it is read, so nothing made meanwhile is missed; through the open
    // descriptor, so the watch is on the very folder opened without following links.
    const auto self = "/proc/self/fd/" + std::to_string(dirFd);
    const int wd = ::inotify_add_watch(notify_, self.c_str(),
                                       IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                           IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    if (wd >= 0) {
      watches_[wd] = prefix;
    } else {
      stopWatching();  // no watch left for this user: this look stands for one pass only
    }
  }
  int dup = ::dup(dirFd);
  if (dup < 0) return;
  DIR* d = ::fdopendir(dup);
  if (!d) {
    ::close(dup);
    return;
  }
  while (auto* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const bool md = endsWithMd(name);
    // The entry's type from the folder itself spares a stat of every folder and
    // foreign file; only ".md" entries (and filesystems that give no type) are stat'ed.
    bool isDir = e->d_type == DT_DIR;
    if (md || e->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (md) into[prefix + name] = S_ISREG(st.st_mode) ? std::optional(stampOf(st)) : std::nullopt;
      isDir = S_ISDIR(st.st_mode);
    }
    if (isDir) {
      Fd sub(openDirNoFollow(dirFd, name));
      if (sub.fd >= 0) walkInto(sub.fd, prefix + name + "/", depth + 1, into, watch);
    }
  }
  ::closedir(d);
}

void DiskCompiledFileStore::remove(const std::string& path) {
  auto ps = pieces(path);
  if (!ps) return;  // a path leaving the root deletes nothing
  if (!endsWithMd(ps->back())) return;
  // Open every folder on the way, keeping them for the prune.
  Fd anchorDir(openParent({std::string("x")}, false));
  if (anchorDir.fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) throw CompiledPathRefused(path);
    throw SystemError(errno, "cannot remove " + path);
  }
  std::vector<Fd> chain;
  chain.emplace_back(std::move(anchorDir));
  for (std::size_t i = 0; i + 1 < ps->size(); ++i) {
    int next = openDirNoFollow(chain.back().fd, (*ps)[i]);
    if (next < 0) {
      if (errno == ELOOP || errno == ENOTDIR) throw CompiledPathRefused(path);
      throw SystemError(errno, "cannot remove " + path);
    }
    chain.emplace_back(next);
  }
  struct stat st {};
  if (::fstatat(chain.back().fd, ps->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    throw SystemError(errno, "cannot remove " + path);
  if (::unlinkat(chain.back().fd, ps->back().c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0)
    throw SystemError(errno, "cannot remove " + path);
  {
    std::lock_guard<std::mutex> hold(lock_);
    ++generation_;
    known_.erase(keyOf(*ps));
    if (view_) view_->erase(keyOf(*ps));
  }
  // Prune emptied folders upward, never the root; failures only end the prune.
  for (std::size_t level = ps->size() - 1; level >= 1; --level) {
    const std::string& folder = (*ps)[level - 1];
    if (::unlinkat(chain[level - 1].fd, folder.c_str(), AT_REMOVEDIR) != 0) break;  // not empty, or gone
  }
}

void DiskCompiledFileStore::tightenRootAtBoot() const {
  struct stat st {};
  if (::lstat(root_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if ((st.st_mode & 077) == 0) return;
  ::chmod(root_.c_str(), privateFolder);
}

std::optional<std::string> MemoryCompiledFileStore::read(const std::string& path) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

void MemoryCompiledFileStore::write(const std::string& path, const std::string& text) {
  std::lock_guard<std::mutex> hold(lock_);
  if (failing_.count(path)) throw WriteRefused(path);
  files_[path] = text;
  ++writeCount_;
}

std::vector<std::string> MemoryCompiledFileStore::list() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::string> out;
  for (const auto& [k, v] : files_) out.push_back(k);
  return out;
}

void MemoryCompiledFileStore::remove(const std::string& path) {
  std::lock_guard<std::mutex> hold(lock_);
  files_.erase(path);
}

void MemoryCompiledFileStore::failWrites(const std::string& path) {
  std::lock_guard<std::mutex> hold(lock_);
  failing_.insert(path);
}

void MemoryCompiledFileStore::allowWrites(const std::string& path) {
  std::lock_guard<std::mutex> hold(lock_);
  failing_.erase(path);
}

std::map<std::string, std::string> MemoryCompiledFileStore::snapshot() const {
  std::lock_guard<std::mutex> hold(lock_);
  return files_;
}

std::int64_t MemoryCompiledFileStore::writeCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return writeCount_;
}

}  // namespace quorvan::rules
