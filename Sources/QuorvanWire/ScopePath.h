// ScopePath: whether a note's scope path lies inside a scope. Scopes are written
// like absolute file paths ("/" is the root, "/work/app" lies below "/work").
// Every comparison is exact and case-sensitive: nothing is trimmed, trailing
// slashes are kept and doubled slashes are not collapsed, so clients and the
// daemon agree to the character. Pure functions.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quorvan::wire::ScopePath {

inline constexpr std::string_view root = "/";

// True without a prefix, for the root, for the prefix itself and below it.
bool inScope(std::string_view path, const std::optional<std::string>& prefix);
// True when no scope restricts (an empty set) or the path is inside at least one.
bool matches(std::string_view path, const std::set<std::string>& scopes);

}  // namespace quorvan::wire::ScopePath
