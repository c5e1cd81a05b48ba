// PrimeWordFloor: which of the word lane's keyword hits are strong enough to be put
// in front of an agent's prompt. The hits come ranked by bm25, whose word rarity
// collapses to nothing on a store of a few notes (every word is in "most" of them),
// so a floor on the bm25 score would hold back a new user's memories however well a
// prompt names them. This floor asks instead how much of what the prompt says that is
// not common the card holds: the share of the prompt's rare words found in its text.
//
// A word is rare unless it is a function word, one of the most frequent words of
// English, or, once the store holds enough documents for the count to mean something,
// found in more than a small share of them. Pure over the readers; store errors of the
// document counts propagate, a card whose text cannot be read is dropped.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEngine/Recall/RankedCard.h"
#include "QuorvanEngine/Recall/Tuning.h"

namespace quorvan::engine {

class DataReader;
class NotesReader;

struct PrimeWordFloor {
  // The distinct rare search words of the query, in order of first appearance.
  static std::vector<std::string> rareWords(std::string_view query, DataReader& reader, const Tuning& tuning);
  // The cards, in order, that hold at least one of the rare words and at least
  // `tuning.primeCoverageFloor` of them; none when the query has no rare word.
  static std::vector<RankedCard> kept(std::string_view query, std::vector<RankedCard> cards, DataReader& reader,
                                      NotesReader* notes, const Tuning& tuning);
  // Function words and the most frequent words of English, as search words.
  static const std::set<std::string>& commonWords();
};

}  // namespace quorvan::engine
