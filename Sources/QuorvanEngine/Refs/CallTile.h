// CallTile: cleans one line read from a call window's participant tiles or member
// list into a participant's name, or rejects it (headings with counts, status words,
// list titles). Pure, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvan::engine::CallTile {

std::optional<std::string> memberName(std::string_view line);
// "Participants (12)": a heading with a count in parentheses.
bool isCountedHeading(std::string_view text);

}  // namespace quorvan::engine::CallTile
