#include "Platforms/Linux/DaemonLinux/DataFolderWatch.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <asio.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

namespace quorvan::daemon::linux_live {

namespace {
// The folder: entries made, removed or renamed in or out, and the folder itself renamed
// or removed (the latter held back while it is open, hence the parent's watch).
constexpr std::uint32_t folderEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;
// Its parent: the folder's name made, removed or renamed.
constexpr std::uint32_t parentEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_MASK_ADD;
}  // namespace

struct DataFolderWatch::Impl : std::enable_shared_from_this<DataFolderWatch::Impl> {
  // What one watch descriptor stands for: the names that matter in its folder, and
  // whether the folder's own renames and removal do.
  struct Roles {
    std::set<std::string> names;
    bool self = false;
  };
  struct Watched {
    DataFolderWatch::Folder folder;
    int folderWd = -1;
    int parentWd = -1;
  };

  Impl(asio::io_context& loop, std::function<void()> changed)
      : stream(loop), mounts(loop), changed(std::move(changed)) {}

  asio::posix::stream_descriptor stream;
  // The process's mount table, which the kernel marks (as an exceptional condition)
  // whenever a file system is mounted or unmounted: one mounted over the folder or a
  // folder above it makes no inotify event.
  asio::posix::stream_descriptor mounts;
  std::function<void()> changed;
  std::vector<Watched> watched;
  std::map<int, Roles> roles;  // by watch descriptor
  alignas(inotify_event) std::array<char, 4096> buffer{};

  int add(const std::string& path, std::uint32_t mask) {
    if (!stream.is_open()) return -1;
    return ::inotify_add_watch(stream.native_handle(), path.c_str(), mask);
  }

  bool rearm() {
    bool all = stream.is_open();
    for (auto& w : watched) {
      if (w.folderWd < 0 || !roles.count(w.folderWd)) {
        w.folderWd = add(w.folder.path, folderEvents);
        if (w.folderWd >= 0) {
          auto& r = roles[w.folderWd];
          r.names.insert(w.folder.names.begin(), w.folder.names.end());
          r.self = true;
        }
      }
      if (w.parentWd < 0 || !roles.count(w.parentWd)) {
        const std::filesystem::path path(w.folder.path);
        const std::string parent = path.parent_path().empty() ? std::string(".") : path.parent_path().string();
        w.parentWd = add(parent, parentEvents);
        if (w.parentWd >= 0) roles[w.parentWd].names.insert(path.filename().string());
      }
      all = all && w.folderWd >= 0 && w.parentWd >= 0;
    }
    return all;
  }

  bool active() const {
    if (!stream.is_open()) return false;
    for (const auto& w : watched)
      if (w.folderWd < 0 || w.parentWd < 0 || !roles.count(w.folderWd) || !roles.count(w.parentWd)) return false;
    return true;
  }

  // One watch gone (its folder removed, renamed away or unmounted): forgotten, so that
  // rearm() watches what the path names now.
  void drop(int wd) {
    if (roles.erase(wd) == 0) return;
    for (auto& w : watched) {
      if (w.folderWd == wd) w.folderWd = -1;
      if (w.parentWd == wd) w.parentWd = -1;
    }
  }

  void watchMounts() {
    if (!mounts.is_open()) return;
    auto self = shared_from_this();
    mounts.async_wait(asio::posix::stream_descriptor::wait_error, [self](const asio::error_code& ec) {
      if (ec) return;
      if (self->changed) self->changed();
      self->watchMounts();
    });
  }

  void read() {
    auto self = shared_from_this();
    stream.async_read_some(asio::buffer(buffer), [self](const asio::error_code& ec, std::size_t got) {
      if (ec) return;  // closed (destruction), or the descriptor broke: the caller's timer remains
      bool hit = false;
      std::size_t at = 0;
      while (at + sizeof(inotify_event) <= got) {
        inotify_event event;
        std::memcpy(&event, self->buffer.data() + at, sizeof event);
        const char* name = self->buffer.data() + at + sizeof(inotify_event);
        at += sizeof(inotify_event) + event.len;
        if (at > got) break;
        if (event.mask & IN_Q_OVERFLOW) {
          hit = true;
          continue;
        }
        const auto found = self->roles.find(event.wd);
        if (found == self->roles.end()) continue;
        if (event.mask & IN_IGNORED) {
          self->drop(event.wd);
          hit = true;
          continue;
        }
        if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
          if (found->second.self) {
            hit = true;
            // A folder renamed away is followed by its watch: it no longer watches the path.
            if (event.mask & IN_MOVE_SELF) {
              ::inotify_rm_watch(self->stream.native_handle(), event.wd);
              self->drop(event.wd);
            }
          }
          continue;
        }
        if (event.len > 0 && found->second.names.count(std::string(name, ::strnlen(name, event.len)))) hit = true;
      }
      if (hit && self->changed) self->changed();
      self->read();
    });
  }
};

DataFolderWatch::DataFolderWatch(asio::io_context& loop, std::vector<Folder> folders, std::function<void()> changed,
                                 const std::string& mountTable)
    : impl_(std::make_shared<Impl>(loop, std::move(changed))) {
  for (auto& f : folders) impl_->watched.push_back({std::move(f), -1, -1});
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return;
  asio::error_code ec;
  impl_->stream.assign(fd, ec);
  if (ec) {
    ::close(fd);
    return;
  }
  impl_->rearm();
  impl_->read();
  const int table = mountTable.empty() ? -1 : ::open(mountTable.c_str(), O_RDONLY | O_CLOEXEC);
  if (table >= 0) {
    impl_->mounts.assign(table, ec);
    if (ec) ::close(table);
    impl_->watchMounts();
  }
}

DataFolderWatch::~DataFolderWatch() {
  asio::error_code ec;
  impl_->stream.close(ec);  // the pending read ends with operation_aborted and calls nothing
  impl_->mounts.close(ec);
  impl_->changed = nullptr;
}

bool DataFolderWatch::active() const { return impl_->active(); }

bool DataFolderWatch::rearm() { return impl_->rearm(); }

}  // namespace quorvan::daemon::linux_live
