// The fields of the small text records the daemon keeps beside its data folders (the
// id record, the interim store's record): a folder is compared without its trailing
// slashes, and a count is at most 18 decimal digits (so it fits a signed 64-bit number)
// and nothing else, so a record edited by hand or cut short never reads as a number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvan::daemon::RecordFields {

inline std::string folder(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

inline std::optional<std::int64_t> number(const std::string& text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t out = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    out = out * 10 + (c - '0');
  }
  return out;
}

}  // namespace quorvan::daemon::RecordFields
