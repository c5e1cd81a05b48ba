// TranscriptFileRef and TranscriptFileStamp: one agent transcript file as a source lists
// it (tool, session, path, and what the listing knows of the session), and a cheap
// status of a path (inode, modification time, size, birth time) whose change tells the
// tailer to look again. The path is the identity of a tracked file. Plain values.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quorvan::engine {

struct TranscriptFileRef {
  std::string tool;  // "claude", "codex", "cursor"
  std::string sessionID;
  std::string path;
  std::optional<std::string> cwd;
  std::optional<std::string> parent;
  std::int64_t ownHistoryStart = 0;  // a read "from the start" begins here
  std::optional<std::string> title;
  friend bool operator==(const TranscriptFileRef&, const TranscriptFileRef&) = default;
};

struct TranscriptFileStamp {
  std::uint64_t inode = 0;
  std::int64_t mtimeSec = 0;
  std::int64_t mtimeNsec = 0;
  std::int64_t size = 0;
  std::int64_t birthSec = 0;
  friend bool operator==(const TranscriptFileStamp&, const TranscriptFileStamp&) = default;
};

}  // namespace quorvan::engine

template <>
struct std::hash<quorvan::engine::TranscriptFileRef> {
  std::size_t operator()(const quorvan::engine::TranscriptFileRef& r) const noexcept {
    std::size_t h = 0;
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    auto opt = [&](const std::optional<std::string>& o) {
      mix(o.has_value());
      if (o) mix(std::hash<std::string>{}(*o));
    };
    mix(std::hash<std::string>{}(r.tool));
    mix(std::hash<std::string>{}(r.sessionID));
    mix(std::hash<std::string>{}(r.path));
    opt(r.cwd);
    opt(r.parent);
    mix(std::hash<std::int64_t>{}(r.ownHistoryStart));
    opt(r.title);
    return h;
  }
};
