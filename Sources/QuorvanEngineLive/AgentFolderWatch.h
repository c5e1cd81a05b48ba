// AgentFolderWatch: tells the live layer, within moments, that an agent wrote into one
// of its folders, so a new transcript line does not wait for the next listing. It only
// watches (inotify): it never reads, creates or changes anything in those folders.
//
// A recursive folder is watched with every folder beneath it, including ones made
// later; a plain folder alone (the databases' folders, where the write-ahead log
// changes). A folder that does not exist yet is waited for through its nearest
// existing parent, and watched as soon as it appears. Past `maxWatches` folders the
// rest is left to the periodic listing, which stays the backstop for everything.
//
// `changed` runs on the watch's own thread, at most once per batch of kernel events
// (a burst of writes gives one call or a few); it must be quick and must not throw.
// Without inotify (or past the kernel's limits) the watch is simply inactive.
// Destruction stops the thread and joins it; no call runs afterwards.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvan::live {

class AgentFolderWatch final {
 public:
  struct Folder {
    std::string path;
    bool recursive = true;
  };
  static constexpr std::size_t maxWatches = 4096;

  AgentFolderWatch(std::vector<Folder> folders, std::function<void()> changed);
  ~AgentFolderWatch();
  AgentFolderWatch(const AgentFolderWatch&) = delete;
  AgentFolderWatch& operator=(const AgentFolderWatch&) = delete;

  // False when inotify could not be set up at all.
  bool active() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvan::live
