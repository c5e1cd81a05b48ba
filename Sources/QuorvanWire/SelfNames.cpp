#include "QuorvanWire/SelfNames.h"

#include <set>

#include "QuorvanFoundations/Text.h"

namespace quorvan::wire::SelfNames {

std::vector<std::string> tidy(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  std::set<std::string> seen;  // lower-cased forms of the kept names
  for (const auto& name : names) {
    std::string_view rest = name;
    while (true) {
      auto comma = rest.find(',');
      std::string_view piece = text::trimmed(rest.substr(0, comma));
      if (!piece.empty() && seen.insert(text::lower(piece)).second) kept.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return kept;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += separator;
    out += n;
  }
  return out;
}

}  // namespace quorvan::wire::SelfNames
