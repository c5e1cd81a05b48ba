// CursorSession: the session id in a Cursor agent transcript's file name, and the
// project folder behind Cursor's dashed folder slug. Pure apart from the folder test
// it is given; safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvan::engine {

namespace CursorSession {
std::optional<std::string> sessionIDInFilename(std::string_view filename);
// The one existing folder whose "/" and "-" both became "-" in the slug; none when
// none or several exist, or past 64 candidates.
std::optional<std::string> projectDir(std::string_view slug, const std::function<bool(const std::string&)>& isDir);
}  // namespace CursorSession

}  // namespace quorvan::engine
