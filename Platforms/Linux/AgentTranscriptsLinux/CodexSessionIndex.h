// CodexSessionIndex: the thread names Codex keeps in its session index file (one JSON
// object per line with "id" and "thread_name"). The parsed map is cached and the file
// is read again only when its size or modification time changes; a missing file
// empties the cache, an unreadable one keeps the last good map. Reads only.
// Thread-safe: concurrent callers wait for one read.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

namespace quorvan::live {

class CodexSessionIndex final {
 public:
  explicit CodexSessionIndex(std::string path) : path_(std::move(path)) {}

  std::map<std::string, std::string> names();
  static std::map<std::string, std::string> parse(const std::string& content);
  int reads() const;

 private:
  std::string path_;
  mutable std::mutex lock_;  // guards seen_, cached_, reads_
  std::optional<std::tuple<std::int64_t, std::int64_t, std::int64_t>> seen_;
  std::map<std::string, std::string> cached_;
  int reads_ = 0;
};

}  // namespace quorvan::live
