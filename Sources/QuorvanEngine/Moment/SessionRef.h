// SessionRef: the one parser and the builders of the refs that name an agent session:
// "session:<tool>:<session>", "parent:<tool>:<session>" and "continues:<tool>:<session>".
//
// Parsing splits at most twice at ":" from the left, skipping empty pieces; the third
// piece keeps any further colons. Pure functions, safe from any thread. There is no
// builder for "session:" refs: their writer forms them itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::engine::SessionRef {

struct Parts {
  std::string tool;
  std::string session;
  friend bool operator==(const Parts&, const Parts&) = default;
};

std::optional<Parts> parse(std::string_view ref);
std::optional<Parts> parseParent(std::string_view ref);
std::optional<Parts> parseContinues(std::string_view ref);

// The parse of the first ref in list order that parses under the marker.
std::optional<Parts> first(const std::vector<std::string>& refs);
std::optional<Parts> parent(const std::vector<std::string>& refs);
std::optional<Parts> continues(const std::vector<std::string>& refs);

std::string parentRef(std::string_view tool, std::string_view session);
std::string continuesRef(std::string_view tool, std::string_view session);

}  // namespace quorvan::engine::SessionRef
