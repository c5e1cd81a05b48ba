// FileSeam: the few file-system calls that write (open for writing, write, sync,
// rename, hard-link, make a folder, remove a file) and the two that survey a folder (list it, look at an entry),
// behind one process-wide seam so that tests can make the disk fill up or fail under
// the private files, the trace file, the scratch roots and the store folder's census.
// The live seam calls the operating system; FailingFileSeam, its twin for tests,
// fails every call from a chosen one on. Each call answers as the system call does
// (-1 and errno on failure). Thread-safe.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/types.h>

namespace quorvan::engine {

class FileSeam {
 public:
  virtual ~FileSeam() = default;
  virtual int openForWriting(const std::string& path, int flags, mode_t mode);
  virtual int makeTemporary(std::string& pathTemplate, int flags);  // mkostemp
  virtual ssize_t write(int fd, const void* bytes, std::size_t count);
  virtual int sync(int fd);
  virtual int rename(const std::string& from, const std::string& to);
  // A second name for an existing file (link(2)); never follows a symbolic link.
  virtual int link(const std::string& existing, const std::string& newName);
  virtual int makeFolder(const std::string& path, mode_t mode);
  virtual int remove(const std::string& path);  // unlink
  // The entries of a folder without "." and ".."; absent (with errno set) when it
  // cannot be listed.
  virtual std::optional<std::vector<std::string>> listFolder(const std::string& path);
  // stat, or lstat when `followLinks` is false.
  virtual int inspect(const std::string& path, struct stat* out, bool followLinks);

  // The seam in force: the live one unless a test put another in place.
  static FileSeam& current();

  // Puts `seam` in force for the life of the object (tests; one at a time).
  class Override {
   public:
    explicit Override(FileSeam& seam);
    ~Override();
    Override(const Override&) = delete;
    Override& operator=(const Override&) = delete;

   private:
    FileSeam* previous_;
  };

 private:
  static std::atomic<FileSeam*> override_;
};

// From the n-th call on (1: the next one), every call fails with `error` (ENOSPC for
// a full disk, EIO for a failing one) until heal(). Before that it is the live seam.
class FailingFileSeam final : public FileSeam {
 public:
  void failFrom(int nth, int error);
  void heal() {
    armed_ = false;
    readError_ = 0;
  }
  // Every listing and inspection fails with `error` until heal(); writes are untouched.
  void failReads(int error) { readError_ = error; }
  int refused() const { return refused_.load(); }

  int openForWriting(const std::string& path, int flags, mode_t mode) override;
  int makeTemporary(std::string& pathTemplate, int flags) override;
  ssize_t write(int fd, const void* bytes, std::size_t count) override;
  int sync(int fd) override;
  int rename(const std::string& from, const std::string& to) override;
  int link(const std::string& existing, const std::string& newName) override;
  int makeFolder(const std::string& path, mode_t mode) override;
  int remove(const std::string& path) override;
  std::optional<std::vector<std::string>> listFolder(const std::string& path) override;
  int inspect(const std::string& path, struct stat* out, bool followLinks) override;

 private:
  bool fault();
  std::atomic<bool> armed_{false};
  std::atomic<int> countdown_{0};
  std::atomic<int> error_{0};
  std::atomic<int> refused_{0};
  std::atomic<int> readError_{0};
};

}  // namespace quorvan::engine
