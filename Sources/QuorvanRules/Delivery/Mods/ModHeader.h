// ModHeader: the "key: value" lines at the top of a mod file, and the mod vocabulary
// shared by the compiler, the cards and the runtime (ModMemory, ModFileKind).
//
// A header is the leading run of known "key: value" lines, or everything above a "---"
// fence when only header lines and blanks stand above it. A repeated key keeps its
// first value and is reported in `duplicated`. Pure values; parsing never fails.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::rules {

struct ModHeader {
  std::map<std::string, std::string> fields;
  std::string body;
  std::set<std::string> duplicated;

  static constexpr std::string_view fence = "---";
  static const std::set<std::string>& knownFields();

  static ModHeader parse(std::string_view text);
  std::optional<std::string> field(const std::string& key) const;
  std::vector<std::string> list(const std::string& key) const;
  static std::optional<std::string> key(std::string_view line);
  static std::string uncommented(std::string_view value);
  static std::string duplicatedRefusal(std::string_view key);

  friend bool operator==(const ModHeader&, const ModHeader&) = default;
};

struct ModMemory {
  static constexpr std::string_view kind = "mod";
  static constexpr std::string_view modKey = "mod";
  static constexpr std::string_view fileKey = "file";
  static constexpr std::string_view nameKey = "name";
  static constexpr std::size_t slugCeiling = 64;
  static std::optional<std::string> slug(std::string_view raw);
  static std::optional<std::string> behaviorName(std::string_view raw) { return slug(raw); }
};

enum class ModFileKind { data, behavior, behaviour, automation };

namespace ModFileKinds {
inline constexpr std::string_view dataFileName = "data.md";
std::string_view rawValue(ModFileKind kind);
std::optional<ModFileKind> fromRaw(std::string_view raw);  // exact raw value
std::optional<ModFileKind> of(std::string_view text);      // trimmed and lower-cased first
bool isBehavior(ModFileKind kind);
std::optional<std::string> compatBehaviorName(ModFileKind kind);
}  // namespace ModFileKinds

// Shared by the compilers: split at every white-space or line-break character, drop the
// empty pieces, join the rest with single spaces.
std::string oneLine(std::string_view text);

}  // namespace quorvan::rules
