// Raw-text readers of agents' transcript heads, shared by the session file readers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEngine/Refs/internal/RefText.h"

namespace quorvan::engine::sessionhead {

inline std::vector<std::string_view> lines(std::string_view head) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos <= head.size()) {
    std::size_t nl = head.find('\n', pos);
    std::string_view line = head.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty()) out.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

// The value of the first occurrence of the field in the line; none when the field is
// absent or its value is not closed.
inline std::optional<std::string> field(std::string_view line, std::string_view key) {
  std::string marker = "\"" + std::string(key) + "\":\"";
  std::size_t at = line.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t start = at + marker.size();
  std::size_t close = line.find('"', start);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(line.substr(start, close - start));
}

template <class Accept>
inline std::optional<std::string> firstField(std::string_view key, std::string_view head, Accept accept) {
  for (auto line : lines(head))
    if (auto v = field(line, key); v && accept(*v)) return v;
  return std::nullopt;
}

inline std::string unmarked(const std::string& title) {
  if (title.empty() || (title[0] != '*' && title[0] != ']')) return title;
  std::size_t i = 0;
  while (i < title.size() && (title[i] == '*' || title[i] == ']')) ++i;
  while (i < title.size() && title[i] == ' ') ++i;
  return title.substr(i);
}

inline bool uuidShaped(std::string_view s) {
  auto sc = reftext::scalars(s);
  if (sc.size() != 36) return false;
  for (std::size_t i = 0; i < sc.size(); ++i) {
    bool dashHere = i == 8 || i == 13 || i == 18 || i == 23;
    if ((sc[i].cp == '-') != dashHere) return false;
  }
  return true;
}

inline std::optional<std::string> metaField(std::string_view key, std::string_view head) {
  for (auto line : lines(head))
    if (line.find("\"type\":\"session_meta\"") != std::string_view::npos) return field(line, key);
  return std::nullopt;
}


}  // namespace quorvan::engine::sessionhead
