// SearchWords: the words a search matches on, the one rule both sides of every word
// search share (the full-text index and the queries put to it, the browse index and
// its needles). Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvan::text {

// The words of a text, in order, duplicates kept: the text is case-folded (full
// folding with compatibility forms, so "Straße" and "STRASSE" meet), stripped of the
// combining accents of Latin, Greek and Cyrillic letters ("café" is "cafe"), cut at
// Unicode word boundaries (dictionary-based for scripts written without spaces, so
// "東京に行く" gives "東京", "に", "行く"), and every word is cut again at anything that
// is not a letter, a number, a mark or a private-use character ("I've" gives "i" and
// "ve", "build7.0" gives "build7" and "0").
std::vector<std::string> searchWords(std::string_view text);

}  // namespace quorvan::text
