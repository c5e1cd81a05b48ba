// The pure parts of recognising private browser windows by title: the marks a browser
// puts around a private window's title (PrivateTitleMark), the reader of Chromium-family
// resource packs of version 5 (PakStrings), and the reader of the Firefox family's ZIP
// archives of Fluent files (ZipStored). Inputs are files of other programs: every read
// is bounds-checked, nothing throws, and damage answers an empty or partial result.
// Which files and message ids the live layer reads is its own business. Pure.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEngine/Data/Bytes.h"

namespace quorvan::engine {

struct PrivateTitleMark {
  std::string prefix;
  std::string suffix;
  // Cut at the first "%" and the first "@" after it; absent when either is missing or
  // nothing is left around the placeholder.
  static std::optional<PrivateTitleMark> fromFormat(std::string_view format);
  // Begins with the prefix, ends with the suffix, and is long enough for both.
  bool matches(std::string_view title) const;
  friend bool operator==(const PrivateTitleMark&, const PrivateTitleMark&) = default;
};

bool judgePrivate(const std::vector<PrivateTitleMark>& marks, std::string_view title);

namespace PakStrings {
std::map<std::uint32_t, std::string> parse(const Bytes& pack);
std::optional<std::uint32_t> findID(const std::map<std::uint32_t, std::string>& strings, std::string_view value);
}  // namespace PakStrings

namespace ZipStored {
struct Member {
  std::string path;
  Bytes data;
  friend bool operator==(const Member&, const Member&) = default;
};
// Stored and DEFLATE members whose path ends with the suffix, in directory order.
std::vector<Member> entries(const Bytes& archive, std::string_view pathSuffix);
// The value of a message on the key's own line of a Fluent text.
std::optional<std::string> fluentValue(std::string_view text, std::string_view key);
}  // namespace ZipStored

}  // namespace quorvan::engine
