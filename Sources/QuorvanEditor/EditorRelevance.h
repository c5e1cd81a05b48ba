// How the editor compares words and ranks memories: the one tokenizer every editor view
// and store shares, an Okapi BM25 index built afresh per question over a small set of
// memories, and the three orders a memory list can be shown in. Pure values and
// functions: any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEditor/EditorRecords.h"

namespace quorvan::editor {

namespace EditorText {
// The text's words as the daemon's search cuts them (text::searchWords: case folded,
// Latin, Greek and Cyrillic accents stripped, cut at Unicode word boundaries), so a
// word in any script is searched, ranked and highlighted. Repeats kept, no minimum length.
std::vector<std::string> tokenize(std::string_view text);
// Whether a word is long enough to search for: two characters, or one of a script
// written without spaces.
bool searchable(std::string_view token);
// What a search page or list says of a term with nothing to search in it: the words it
// holds are all too short (one letter or digit: "7", "C#", "x y"), or it holds no word
// at all (an emoji alone).
std::string unsearchableSentence(std::string_view term);
}  // namespace EditorText

struct EditorBM25 {
  struct Posting {
    std::int64_t doc = 0;
    std::int64_t freq = 0;
  };
  double k1 = 1.5;
  double b = 0.75;
  std::int64_t count = 0;
  double avgdl = 0;
  std::vector<double> docLen;
  std::map<std::string, std::vector<Posting>> postings;
  std::map<std::string, double> idf;

  // No index for no documents, or documents without a single token.
  static std::optional<EditorBM25> make(const std::vector<std::vector<std::string>>& documents);
  // One score per document, by position; repeated query tokens count again.
  std::vector<double> scores(const std::vector<std::string>& query) const;
};

enum class EditorMemorySort { relevance, newest, oldest };
inline constexpr EditorMemorySort kAllMemorySorts[] = {EditorMemorySort::relevance, EditorMemorySort::newest,
                                                       EditorMemorySort::oldest};
std::string_view word(EditorMemorySort s);
std::optional<EditorMemorySort> memorySortFrom(std::string_view raw);
// Relevance only with a query; without one, `oldest` stays and anything else is `newest`.
EditorMemorySort defaulting(std::optional<EditorMemorySort> sort, bool hasQuery);

// The hits in the given order (stable). Relevance scores them against `corpus`, the hits
// whose texts make the collection, normalised so the best hit of `hits` scores 1.
std::vector<EditorMemoryHit> ordered(std::vector<EditorMemoryHit> hits, EditorMemorySort by, std::string_view term,
                                     const std::vector<EditorMemoryHit>& corpus);

}  // namespace quorvan::editor
