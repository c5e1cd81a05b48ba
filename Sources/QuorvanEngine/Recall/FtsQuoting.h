// FtsQuoting: how a word becomes an FTS5 string in a MATCH expression, in one place
// for every full-text read (the keyword query builder and the recall index's bounded
// scoring). Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvan::engine {

struct FtsQuoting {
  // The term inside double quotes, inner quotes doubled; a NUL, which FTS5 would read
  // as the end of the query ("unterminated string"), becomes a space.
  static std::string term(std::string_view term);
  // The quoted terms joined with `op` (" OR ", " AND ").
  static std::string joined(const std::vector<std::string>& terms, std::string_view op);
  // The quoted terms joined with " OR ": any of the words.
  static std::string anyOf(const std::vector<std::string>& terms) { return joined(terms, " OR "); }
};

}  // namespace quorvan::engine
