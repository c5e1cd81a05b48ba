// TraceFile: the diagnostic trace's sink. One append-only file with a size cap and a
// single older generation ("<path>.1"; there is never a ".2"), safe to write from many
// threads and from several processes at once.
//
// Nothing touches the disk until the first write. A write that would take the file past
// the cap first re-measures the file (another process may have grown it) and, when it
// is still too big, renames it to the older generation and starts a fresh file with
// that write. `wipe` deletes both generations and refuses every write until
// `reopenForBusiness`. Every file-system failure is silent: at most the line at hand is
// lost; nothing throws.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace quorvan::engine {

class TraceFile {
 public:
  static constexpr int64_t maxBytes = 52428800;  // 50 MiB

  // `createFolder`: make the file's missing parent folders (0700) when opening.
  explicit TraceFile(std::string path, int64_t cap = maxBytes, bool createFolder = false);
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  void write(std::string_view bytes);
  void wipe();
  void reopenForBusiness();
  // A file exists at path() or previousPath().
  bool exists() const;

  const std::string& path() const { return path_; }
  std::string previousPath() const { return path_ + ".1"; }

 private:
  bool openLocked();
  void rotateLocked();
  void closeLocked();

  const std::string path_;
  const int64_t cap_;
  const bool createFolder_;
  std::mutex lock_;      // guards everything below and every file operation
  int fd_ = -1;          // append handle on path_, opened lazily
  bool closed_ = false;  // after wipe(): every write is dropped
  int64_t written_ = 0;  // bytes the file is believed to hold
};

}  // namespace quorvan::engine
