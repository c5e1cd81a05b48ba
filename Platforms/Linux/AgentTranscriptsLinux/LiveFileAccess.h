// LiveFileAccess: the few read-only file-system calls the agents' transcript sources
// share: sorted folder listings, status stamps (with birth time where the file system
// keeps it), heads and byte ranges. Nothing here writes. Safe from any thread.
//
// Every file read here belongs to another program, which may leave anything under a
// transcript's name: a FIFO, a socket, a link to /dev/zero or to a device. So every
// open is non-blocking and is followed by fstat: only a regular file is ever read,
// and every read is bounded by the caller (a meta record by its kind, a transcript by
// the tailer's window). A live thread never waits on a writer that may never come.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Transcripts/TranscriptFileRef.h"

namespace quorvan::live::files {

// The largest small record (a sub-agent's meta file, a session index) read whole.
inline constexpr std::size_t recordCap = 1'048'576;
// The largest name index read whole (one line per agent thread).
inline constexpr std::size_t indexCap = 16ull * 1'048'576;
// The largest transcript read whole (a parent transcript searched for a sub-agent's name).
inline constexpr std::size_t transcriptCap = 64ull * 1'048'576;

// An open handle on a regular file, or none (missing, unreadable, or not a regular
// file once links are followed). Closes itself.
class RegularFile {
 public:
  explicit RegularFile(const std::string& path);
  ~RegularFile();
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  std::int64_t size() const { return size_; }

 private:
  int fd_ = -1;
  std::int64_t size_ = 0;
};

// Entry names (without "." and ".."), sorted ascending; nothing when the folder
// cannot be listed.
std::optional<std::vector<std::string>> list(const std::string& folder);
// Nothing for a path that is missing or is not a regular file: such an entry is never
// enrolled as a transcript.
std::optional<engine::TranscriptFileStamp> stamp(const std::string& path);
// Up to `bytes` from the start in one read; nothing when unreadable or empty.
std::optional<std::string> head(const std::string& path, std::size_t bytes);
// The whole file when it holds at most `cap` bytes; nothing when it cannot be read,
// is not a regular file, or is larger (the caller's kind sets the cap).
std::optional<std::string> contents(const std::string& path, std::size_t cap);
struct RangeRead {
  bool opened = false;
  std::optional<std::string> bytes;  // nothing with `error` set when the read failed
  std::string error;
};
RangeRead range(const std::string& path, std::int64_t offset, std::int64_t limit);
bool endsWith(const std::string& s, const std::string& suffix);
// The name without its last extension ("a.b.jsonl" -> "a.b").
std::string stem(const std::string& name);

}  // namespace quorvan::live::files
