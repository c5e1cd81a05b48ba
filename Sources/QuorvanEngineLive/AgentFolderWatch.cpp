#include "QuorvanEngineLive/AgentFolderWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <map>
#include <thread>

namespace quorvan::live {

namespace fs = std::filesystem;

namespace {
// What a watched folder reports: files made, written or moved in, and folders made
// beneath it. Reads are never watched, so the tailers' own reads make no events.
constexpr std::uint32_t folderEvents =
    IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A parent waited on only says that something appeared in it.
constexpr std::uint32_t parentEvents = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;
}  // namespace

struct AgentFolderWatch::Impl {
  struct Watched {
    std::string path;
    bool recursive = false;
    bool parentOnly = false;  // waiting for a folder beneath it to appear
  };

  std::vector<Folder> folders;
  std::function<void()> changed;
  int fd = -1;
  int stopFd = -1;
  std::map<int, Watched> watches;  // by watch descriptor; touched by the constructor, then the thread only
  std::thread thread;

  ~Impl() {
    if (fd >= 0) ::close(fd);
    if (stopFd >= 0) ::close(stopFd);
  }

  int add(const std::string& path, std::uint32_t mask, Watched what) {
    if (watches.size() >= maxWatches) return -1;
    const int wd = ::inotify_add_watch(fd, path.c_str(), mask);
    if (wd >= 0) watches[wd] = std::move(what);  // an existing watch on the same folder is updated
    return wd;
  }

  void addTree(const std::string& root, bool recursive) {
    if (add(root, folderEvents, {root, recursive, false}) < 0 || !recursive) return;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code typeError;
      if (it->is_symlink(typeError)) {
        it.disable_recursion_pending();
        continue;
      }
      if (!it->is_directory(typeError)) continue;
      if (add(it->path().string(), folderEvents, {it->path().string(), true, false}) < 0) return;
    }
  }

  // Watches every folder that exists; for one that does not, its nearest existing
  // parent, so its birth is seen.
  void arm() {
    for (const auto& f : folders) armOne(f);
  }

  static fs::path nearestExisting(const std::string& path) {
    std::error_code ec;
    fs::path parent = fs::path(path).parent_path();
    while (!parent.empty() && parent != parent.root_path() && !fs::is_directory(parent, ec)) parent = parent.parent_path();
    return parent;
  }

  void armOne(const Folder& f) {
    // A folder (or a deeper parent of it) made between a look and the watch placed after
    // it would otherwise never be seen: after each parent watch, look again.
    for (int step = 0; step < 64; ++step) {
      std::error_code ec;
      if (fs::is_directory(f.path, ec)) {
        bool already = false;
        for (const auto& [wd, w] : watches) already = already || (!w.parentOnly && w.path == f.path);
        if (!already) addTree(f.path, f.recursive);
        return;
      }
      const fs::path parent = nearestExisting(f.path);
      if (parent.empty() || parent == parent.root_path()) return;
      bool watched = false;
      for (const auto& [wd, w] : watches) watched = watched || w.path == parent.string();
      if (!watched && add(parent.string(), parentEvents, {parent.string(), false, true}) < 0) return;
      if (!fs::is_directory(f.path, ec) && nearestExisting(f.path) == parent) return;
    }
  }

  void loop() {
    alignas(inotify_event) std::array<char, 16384> buffer{};
    for (;;) {
      std::array<pollfd, 2> fds{{{fd, POLLIN, 0}, {stopFd, POLLIN, 0}}};
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      bool wrote = false;
      bool rearm = false;
      for (;;) {
        const auto n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(buffer.data() + at);
          at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
          if (e->mask & IN_Q_OVERFLOW) {  // events were lost: look at everything
            wrote = true;
            continue;
          }
          auto it = watches.find(e->wd);
          if (it == watches.end()) continue;
          if (e->mask & IN_IGNORED) {  // the folder went away: wait for it again
            watches.erase(it);
            rearm = true;
            continue;
          }
          if (it->second.parentOnly) {
            rearm = true;
            continue;
          }
          if ((e->mask & IN_ISDIR) && (e->mask & (IN_CREATE | IN_MOVED_TO)) && e->len > 0) {
            // A new folder may already hold files written before its watch was added.
            if (it->second.recursive) addTree(it->second.path + "/" + e->name, true);
            wrote = true;
            continue;
          }
          if (e->mask & (IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE)) wrote = true;
          if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) rearm = true;
        }
      }
      if (rearm) {
        const auto before = watches.size();
        arm();
        wrote = wrote || watches.size() != before;
      }
      if (wrote && changed) changed();
    }
  }
};

AgentFolderWatch::AgentFolderWatch(std::vector<Folder> folders, std::function<void()> changed)
    : impl_(std::make_unique<Impl>()) {
  impl_->folders = std::move(folders);
  impl_->changed = std::move(changed);
  impl_->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  impl_->stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl_->fd < 0 || impl_->stopFd < 0) return;
  // Armed before the constructor returns: a write made after it is always seen.
  impl_->arm();
  impl_->thread = std::thread([impl = impl_.get()] { impl->loop(); });
}

AgentFolderWatch::~AgentFolderWatch() {
  if (impl_->thread.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(impl_->stopFd, &one, sizeof one);
    impl_->thread.join();
  }
}

bool AgentFolderWatch::active() const { return impl_->thread.joinable(); }

}  // namespace quorvan::live
