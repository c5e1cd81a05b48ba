// ExecutableSearch: where a program named without a slash would be found, the way a
// shell searches a PATH list (an empty entry is the current folder). Only regular
// files this process may execute count.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvan::engine {

// The PATH list used when the environment names none.
inline constexpr std::string_view defaultSearchPath = "/usr/bin:/bin:/usr/sbin:/sbin";

std::optional<std::string> executableOnPath(std::string_view name, std::string_view searchPath);

}  // namespace quorvan::engine
