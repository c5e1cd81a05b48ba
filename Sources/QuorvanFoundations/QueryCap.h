// QueryCap: the bound every typed search query is held to before any work is done on
// it. A query reaches the full-text index as one term per distinct word, so its cost
// grows with its words: past the cap the rest is not searched, and whoever answers
// says so (`notice`). A NUL or another control character cannot be part of a word
// and would end the index's parse of the query early: each becomes a space.
//
// Pure functions; any thread. The gateway, the recall engine and the MCP bridge all
// cut with this one rule, so the bridge can tell the user what the gateway searched.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvan::text {

struct QueryCap {
  static constexpr std::size_t maxWords = 64;    // distinct search words (text::searchWords)
  static constexpr std::size_t maxBytes = 2048;  // UTF-8 bytes

  struct Capped {
    std::string text;
    bool cut = false;  // words or bytes past the cap were left out
    friend bool operator==(const Capped&, const Capped&) = default;
  };

  // Controls (C0 other than tab and line breaks, DEL, C1) become spaces and ill-formed
  // bytes U+FFFD; then the text ends before the white-space-separated piece that would
  // bring its distinct words past `maxWords`, and is cut at `maxBytes` (at the last
  // white space inside the cap when there is one, else at a character boundary).
  static Capped apply(std::string_view query);

  // The sentence a reply carries when `apply` cut the query.
  static std::string notice();
};

}  // namespace quorvan::text
