#include "QuorvanEngine/Recall/FtsQuoting.h"

namespace quorvan::engine {

std::string FtsQuoting::term(std::string_view term) {
  std::string out = "\"";
  for (char c : term) {
    // Inside a phrase a space means what the NUL did to the user: a gap between words.
    if (c == '\0') {
      out += ' ';
      continue;
    }
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string FtsQuoting::joined(const std::vector<std::string>& terms, std::string_view op) {
  std::string out;
  for (const auto& t : terms) {
    if (!out.empty()) out += op;
    out += term(t);
  }
  return out;
}

}  // namespace quorvan::engine
