// CompiledFileStore: a folder of compiled text files addressed by relative paths, the
// one door through which the compile passes write what agents read under ~/.quorvan.
//
// DiskCompiledFileStore keeps a real folder: missing folders are created 0700, files
// are replaced atomically (a temporary file renamed over the target), `list` shows only
// ".md" files and `remove` deletes only ".md" files, pruning folders it leaves empty.
// Every operation is contained: a relative path with a ".." or "." piece is refused,
// and every folder below the anchor (by default the root's parent) is opened without
// following symbolic links, so neither a hostile name nor a link planted inside the
// tree can make a read, write or removal reach outside the root. A refused read reads
// as absent; a refused write or removal throws CompiledPathRefused.
// Between `beginPass` and `endPass` the disk store answers listings from one look at the
// folder and serves a read from the text it last read or wrote at that path when the
// file's identity (device, inode, size, modification and change times) is still the one
// it had then; a file whose change time lies too close to that moment to tell a later
// edit apart is read again. Outside a pass every read goes to the disk.
// The look at the folder is kept between passes by inotify watches on every folder of
// the tree: a pass applies the changes queued since the last one (each changed file
// stat'ed again, each new folder walked and watched), so a pass over an unchanged folder
// reads nothing, and its unmoved generation tells the compile pass that nothing
// changed at all. Without watches (none left for this user, the queue overflowed, the
// root moved or was replaced) the pass walks the whole folder, as it does at the first.
// MemoryCompiledFileStore is the in-memory twin for tests, with refusable writes.
// Both are safe from any thread (the disk store holds no state; the memory one locks).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvanFoundations/Error.h"

namespace quorvan::rules {

// The non-empty pieces of a slash-separated path ("a//b/" gives a, b).
std::vector<std::string> pathPieces(const std::string& path);

class CompiledFileStore {
 public:
  virtual ~CompiledFileStore() = default;
  virtual std::optional<std::string> read(const std::string& path) const = 0;
  virtual void write(const std::string& path, const std::string& text) = 0;
  virtual std::vector<std::string> list() const = 0;
  virtual void remove(const std::string& path) = 0;
  // A compile pass brackets its work with these. Between them a store may answer reads
  // and listings from one look at the folder taken by `beginPass`, kept current by the
  // store's own writes and removals. Default: nothing changes.
  virtual void beginPass() {}
  virtual void endPass() {}
  // Asked between `beginPass` and `endPass`: a number that equals one this store gave
  // at an earlier pass only if no file of its folder has changed since then, by this
  // store or by anyone else. None when the store cannot tell (the default), and none
  // is never equal to anything.
  virtual std::optional<std::uint64_t> passGeneration() const { return std::nullopt; }
};

class CompiledPathRefused : public Error {
 public:
  explicit CompiledPathRefused(const std::string& path)
      : Error("the path \"" + path + "\" leaves the compiled folder (a \"..\" or \".\" piece, or a symbolic link "
              "on the way), so nothing was written"),
        path_(path) {}
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class DiskCompiledFileStore final : public CompiledFileStore {
 public:
  static constexpr unsigned privateFolder = 0700;

  // `root` may begin with "~", expanded to the current home folder. `anchor`, when
  // given, is a folder that contains the root: the folders between it and the root are
  // walked without following links too (the daemon anchors its stores at the home).
  // `watchFolders` false: every pass walks the whole folder (benchmarks compare both).
  explicit DiskCompiledFileStore(std::string root, std::optional<std::string> anchor = std::nullopt,
                                 bool watchFolders = true);
  ~DiskCompiledFileStore() override;
  DiskCompiledFileStore(const DiskCompiledFileStore&) = delete;
  DiskCompiledFileStore& operator=(const DiskCompiledFileStore&) = delete;

  const std::string& rootPath() const { return root_; }
  std::optional<std::string> read(const std::string& path) const override;
  void write(const std::string& path, const std::string& text) override;
  std::vector<std::string> list() const override;
  void remove(const std::string& path) override;
  // Takes group and other permissions off the root; never fails.
  void tightenRootAtBoot() const;

  // The pieces of a relative path, or none when one of them would leave the folder.
  static std::optional<std::vector<std::string>> pieces(const std::string& path);

  void beginPass() override;
  void endPass() override;
  // Only while the folders are watched: a walk, a write, a removal, a changed text read
  // from the disk, or any change the watches report moves it.
  std::optional<std::uint64_t> passGeneration() const override;
  // Reads that went to the disk, and whole-folder walks (tests and benchmarks).
  std::int64_t diskReads() const;
  std::int64_t folderWalks() const;

  // What tells one version of a file from another without reading it.
  struct Stamp {
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0, changedNs = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
  };

 private:
  struct Known {
    Stamp stamp;
    std::int64_t seenNs = 0;  // when the text was read or written
    std::string text;
  };
  using Listing = std::map<std::string, std::optional<Stamp>>;
  std::vector<std::pair<std::string, std::optional<Stamp>>> walk() const;
  // Lists the ".md" files below an open folder into `into` (keys prefixed), watching
  // each folder first when `watch` is set.
  void walkInto(int dirFd, const std::string& prefix, int depth, Listing& into, bool watch) const;
  // The watch's part of beginPass, with lock_ held: brings view_ up to date from the
  // queued changes; false when the watch cannot tell (the caller walks instead).
  bool catchUpFromWatch() const;
  bool applyChange(int wd, std::uint32_t mask, const std::string& name) const;
  void forgetFolder(const std::string& prefix) const;
  bool enterFolder(const std::string& prefix) const;
  void restat(const std::string& key) const;
  void startWatching() const;
  void stopWatching() const;
  std::optional<Stamp> rootIdentity() const;
  std::optional<std::string> readFromDisk(const std::vector<std::string>& pieces, Stamp& stamp) const;
  void remember(const std::string& path, const std::optional<Stamp>& stamp, const std::string* text) const;

  // An open descriptor of the folder holding the path's last piece, or -1 (errno set).
  int openParent(const std::vector<std::string>& pieces, bool create) const;
  std::string root_;
  std::string anchor_;
  std::vector<std::string> rootBelowAnchor_;
  bool watchFolders_;
  mutable std::mutex lock_;  // guards everything below
  // Every listed ".md" path, with its stamp when it is a regular file: set during a
  // pass, and kept between passes while the folders are watched.
  mutable std::optional<Listing> view_;
  mutable bool inPass_ = false;
  mutable int notify_ = -1;                     // the inotify descriptor while watching
  mutable std::map<int, std::string> watches_;  // watch descriptor to folder prefix ("" the root, "a/b/")
  mutable std::optional<Stamp> watchedRoot_;    // the root folder the watches were set on
  mutable std::int64_t walks_ = 0;
  mutable std::uint64_t generation_ = 0;
  // The last text read or written per path; only paths present at the last look.
  mutable std::map<std::string, Known> known_;
  mutable std::int64_t diskReads_ = 0;
};

class MemoryCompiledFileStore final : public CompiledFileStore {
 public:
  struct WriteRefused : Error {
    explicit WriteRefused(std::string p) : Error("write refused: " + p), path(std::move(p)) {}
    std::string path;
  };
  explicit MemoryCompiledFileStore(std::map<std::string, std::string> files = {}) : files_(std::move(files)) {}
  std::optional<std::string> read(const std::string& path) const override;
  void write(const std::string& path, const std::string& text) override;
  std::vector<std::string> list() const override;
  void remove(const std::string& path) override;
  void failWrites(const std::string& path);
  void allowWrites(const std::string& path);
  std::map<std::string, std::string> snapshot() const;
  std::int64_t writeCount() const;

 private:
  mutable std::mutex lock_;  // guards the three below
  std::map<std::string, std::string> files_;
  std::int64_t writeCount_ = 0;
  std::set<std::string> failing_;
};

}  // namespace quorvan::rules
