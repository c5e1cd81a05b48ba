// The in-memory store's word matcher, which stands in for a full-text index. The
// Unicode helpers it builds on are the shared ones in QuorvanFoundations/Text.h.
// Pure functions over UTF-8 text; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanFoundations/Lines.h"  // splitLines, used beside these helpers

namespace quorvan::engine::inmem {

// One word as the matcher compares it: lower-cased, then trimmed at both ends of
// every character that is neither a letter, a mark nor a digit. May be empty.
std::string normaliseWord(std::string_view word);

// The words of a text as the matcher compares them, in order, repeats kept.
std::vector<std::string> terms(std::string_view text);

// True when one normalised word of the text equals one of the terms exactly.
bool hit(std::string_view text, const std::vector<std::string>& terms);

// The snippet of at most five words before and six after the first word whose
// normal form is one of the terms, "…" where words were cut; absent when no word hits.
std::optional<std::string> windowedSnippet(std::string_view text, const std::vector<std::string>& terms);

}  // namespace quorvan::engine::inmem
