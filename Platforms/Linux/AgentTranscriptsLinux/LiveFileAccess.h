// LiveFileAccess: the few read-only file-system calls the agents' transcript sources
// share: sorted folder listings, status stamps (with birth time where the file system
// keeps it), heads and byte ranges. Nothing here writes. Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Transcripts/TranscriptFileRef.h"

namespace quorvan::live::files {

// Entry names (without "." and ".."), sorted ascending; nothing when the folder
// cannot be listed.
std::optional<std::vector<std::string>> list(const std::string& folder);
std::optional<engine::TranscriptFileStamp> stamp(const std::string& path);
// Up to `bytes` from the start in one read; nothing when unreadable or empty.
std::optional<std::string> head(const std::string& path, std::size_t bytes);
// The whole file; nothing when it cannot be read.
std::optional<std::string> contents(const std::string& path);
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
