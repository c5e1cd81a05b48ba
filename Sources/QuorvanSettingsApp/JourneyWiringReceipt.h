// JourneyWiringReceipt: "journey-wired.json" in the support root, the connector ids of
// the AI apps this journey wired, in order, so that a cancelled install unwires exactly
// those (an app connected before the journey stays) even after the window was closed.
// A compact JSON array of strings, owner-only; an empty list is the file's absence.
// Reading never throws: no file is the empty list, a file that does not read is none
// (the journey then cannot tell what it wired, and a cancel unplugs every app whose
// config holds Quorvan's entry). Writing never fails loudly.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::settings::JourneyWiringReceipt {

inline constexpr std::string_view wiredFileName = "journey-wired.json";
// A real receipt names four apps; a file far larger is not read.
inline constexpr std::size_t maxFileBytes = 64 * 1024;

std::string path(std::string_view support);
std::optional<std::vector<std::string>> read(const std::string& at);
void write(const std::vector<std::string>& ids, const std::string& to);

}  // namespace quorvan::settings::JourneyWiringReceipt
