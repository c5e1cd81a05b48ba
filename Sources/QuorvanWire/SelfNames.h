// SelfNames: the names the user goes by in meeting apps, which the daemon matches
// to tell the user's own tile and speaker badge. The list is edited as one line
// with the names separated by commas and tidied the same way wherever it enters
// (the settings app before sending, the daemon on receipt). Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvan::wire::SelfNames {

// How a list is shown and stored as one line.
inline constexpr std::string_view separator = ", ";

// Every text split at each comma, each piece trimmed of white space and line
// breaks, empty pieces dropped, later pieces that equal a kept one ignoring case
// dropped (the first spelling wins). Inner blanks are kept as typed.
std::vector<std::string> tidy(const std::vector<std::string>& names);

// The names joined with `separator`.
std::string joined(const std::vector<std::string>& names);

}  // namespace quorvan::wire::SelfNames
