// DataFolderWatch: tells the daemon's main loop, as it happens, that its data folder or
// one of the files it keeps an eye on there changed on disk, so that the checks which
// once ran on short timers (the folder still the one served, the terms receipt still
// there) run when something changed instead of every few seconds of a day at rest.
//
// For each watched folder, inotify watches the folder itself for the named entries made,
// removed or renamed in or out of it, and the folder's parent for the folder's own name
// (removed, renamed away, replaced). The parent is watched because the folder's own
// "deleted" event is held back by the kernel for as long as anything keeps the folder
// open, which the daemon does. Every other entry in either folder is passed over.
//
// It only watches: it never reads, creates or changes anything. `changed` runs on the
// loop's thread, once for each read of a batch of events that names anything watched,
// also when the kernel dropped events (its queue overflowed) or a watch ended (the
// folder went, or its file system was unmounted); it is told nothing more, and looks
// at whatever it checks itself. A watch the kernel refused (no inotify, past its limits,
// a folder not there) leaves active() false: the caller then keeps its own timer as
// before, and rearm() tries again.
//
// A file system mounted or unmounted anywhere (one put over the folder or a folder
// above it makes no inotify event) calls `changed` too. What this cannot see is a
// folder further up renamed or removed (the user's data folder itself moved): the
// caller keeps a slow timer for that.
//
// Not thread-safe: made, rearmed and destroyed on the loop's thread. Destruction closes
// the descriptor; no call runs afterwards.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace asio {
class io_context;
}  // namespace asio

namespace quorvan::daemon::linux_live {

class DataFolderWatch final {
 public:
  struct Folder {
    std::string path;
    std::vector<std::string> names;  // the entries inside it that matter
  };

  // How often a caller whose watch is active still looks for itself.
  static constexpr int backstopSeconds = 30;

  // `mountTable`: the mount table watched for mounts and unmounts ("" leaves it out, for
  // a test that must not hear the rest of the machine mount things).
  DataFolderWatch(asio::io_context& loop, std::vector<Folder> folders, std::function<void()> changed,
                  const std::string& mountTable = "/proc/self/mountinfo");
  ~DataFolderWatch();
  DataFolderWatch(const DataFolderWatch&) = delete;
  DataFolderWatch& operator=(const DataFolderWatch&) = delete;

  // Every folder and its parent are watched.
  bool active() const;
  // Watches again what is not watched any more; true when all of it is.
  bool rearm();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorvan::daemon::linux_live
