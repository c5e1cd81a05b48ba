// HoldWords: what the apps say of the holds the user chose, in one place for the menu's
// state row and Recording Control: the pause (its resume time as the daemon's health
// names it) and what the agents wrote meanwhile, which nothing records. Pure, header-only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::kit::HoldWords {

// "Paused until 9:15 AM — nothing is recorded, your agents' lines included"; "Stopped —
// …" for a pause without a resume time (a Stop).
inline std::string pausedTitle(const std::optional<std::string>& resumesAt) {
  return (resumesAt ? "Paused until " + *resumesAt : std::string("Stopped")) +
         " \u2014 nothing is recorded, your agents' lines included";
}

// The parts of a health line (joined by " · ") that count the agents' lines kept out
// today, by hold ("3 agent lines written while paused were not kept today"), in order.
inline std::vector<std::string> keptOutToday(const std::string& health) {
  std::vector<std::string> out;
  constexpr std::string_view dot = " \u00b7 ";
  std::size_t at = 0;
  while (at <= health.size()) {
    const auto end = health.find(dot, at);
    const std::string part = health.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // The daemon's words begin with the count: a note that only ends like them (a
    // program's name at the end of another part) is none.
    const auto digits = part.find_first_not_of("0123456789");
    const std::string_view after = digits == std::string::npos ? std::string_view() : std::string_view(part).substr(digits);
    if (digits > 0 && (after.starts_with(" agent lines written while ") || after.starts_with(" agent line written while ")) &&
        (after.ends_with(" were not kept today") || after.ends_with(" was not kept today")))
      out.push_back(part);
    if (end == std::string::npos) break;
    at = end + dot.size();
  }
  return out;
}

}  // namespace quorvan::kit::HoldWords
