// ConfigRead: reading an agent's file whole, telling "there is no file" apart from
// "there is a file that cannot be read". Only ENOENT (and ENOTDIR: a missing folder
// on the way) means absent; every other failure is reported, so that a file that
// exists is never taken for missing and overwritten. Only regular files are read
// (never blocking on a FIFO), and at most maxBytes. Safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace quorvan::connectors {

struct FileRead {
  enum class Kind { absent, bytes, failed };
  Kind kind = Kind::absent;
  std::string bytes;
  std::string reason;  // failed: the system's text, lower case

  bool present() const { return kind == Kind::bytes; }
  std::optional<std::string> content() const {
    return kind == Kind::bytes ? std::optional<std::string>(bytes) : std::nullopt;
  }
};

namespace ConfigRead {
constexpr std::size_t maxBytes = 64u << 20;
FileRead read(const std::string& path, std::size_t limit = maxBytes);
// Whether the file holds exactly these bytes (absent: whether there is no file),
// compared chunk by chunk without reading the file into memory.
bool holds(const std::string& path, const std::string* expected);
inline bool holds(const std::string& path, const std::optional<std::string>& expected) {
  return holds(path, expected ? &*expected : nullptr);
}
}  // namespace ConfigRead

}  // namespace quorvan::connectors
