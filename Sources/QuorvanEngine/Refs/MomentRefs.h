// MomentRefs: reference strings derived from a page address (ticket, artifact or
// project references). Stand-in until the references subsystem lands: it names nothing
// yet, so every address gives an empty list.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvan::engine::MomentRefs {

inline std::vector<std::string> fromURL(const std::optional<std::string>&) { return {}; }

}  // namespace quorvan::engine::MomentRefs
