// KeywordCorpus: the text helpers that the full-text recall index shares with the
// keyword engine, so that the index and the query side split text the same way.
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::engine {

struct KeywordCorpus {
  // The text's search words (text::searchWords): Unicode word breaking with case and
  // accent folding, so "Café" and "cafe" are one word and "東京" is a word of its own.
  static std::vector<std::string> tokenize(std::string_view text);
  // Lines lo through hi (counted from 0, hi clamped to the last line) joined with
  // single spaces and trimmed; "" when lo is out of range or above hi.
  static std::string sliceText(const std::vector<std::string>& lines, long long lo, long long hi);
  // sliceText with lines counted from 1.
  static std::string cleanSliceText(const std::vector<std::string>& lines, long long lo, long long hi);
  // The mined title when present and not empty, else the raw title, else "".
  static std::string effectiveTitle(const std::optional<std::string>& mined, const std::optional<std::string>& raw);
  // Every title a moment had, as searched: the mined one, then the window's own when it
  // says something else, joined with " \u00b7 "; else effectiveTitle. A mined title must
  // not hide the words the window itself showed.
  static std::string searchedTitle(const std::optional<std::string>& mined, const std::optional<std::string>& raw);
};

}  // namespace quorvan::engine
