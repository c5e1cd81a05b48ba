#include "QuorvanEngine/Recall/PrimeWordFloor.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "QuorvanEngine/Data/DataReader.h"
#include "QuorvanEngine/Notes/NotesStore.h"
#include "QuorvanEngine/Recall/Candidate.h"
#include "QuorvanEngine/Recall/KeywordCorpus.h"
#include "QuorvanEngine/Recall/PromptWords.h"
#include "QuorvanEngine/Recall/Recall.h"

namespace quorvan::engine {

namespace {

// The most frequent words of English prose and of talk about work: a prompt made of
// these alone names no memory in particular, on a store of one note as of a million.
constexpr std::string_view kFrequent =
    "able about above across actually add added after again against ago all almost along already also although "
    "always am among an and another any anyone anything anyway are area around as ask asked at away back bad be "
    "became because become been before began begin being believe below best better between big bit both bring "
    "build but by call called came can cannot case change changed check thing things come comes coming could "
    "course current day days did different do does doing done down during each early easy either else end enough "
    "even ever every everything example fact far feel few find fine first fix for found free from full get gets "
    "give given go goes going gone good got great had half happen happened hard has have having he help her here "
    "high him his hold home how however idea if important in include including info information instead into is "
    "issue issues it item items its just keep kind knew know known last late later least left less let like line "
    "list little long look looking lot lots made main make makes making many may me mean means might mind more "
    "most move much must my name near need needed needs never new next nice no none not note notes nothing now "
    "number of off often ok okay old on once one only open or order other others our out over own part people "
    "place plan please point possible pretty probably problem project put question quick quite rather read "
    "ready real really reason right run said same saw say see seem seems set several she should show side since "
    "small so some something sometimes soon sort start started still stuff such sure take taken talk team tell "
    "than thank thanks that the their them then there these they think this those though thought through time "
    "times to today together told too took top toward tried true try trying turn two under until up update "
    "updated upon us use used using very want wanted was way ways we week weeks well went were what whatever when "
    "where whether which while who whole why will with within without work worked working works would write "
    "wrong year years yes yet you your "
    // Everyday words of work: on every desk, naming nothing in particular.
    "afternoon call calls daily doc docs document documents email emails evening file files meeting meetings "
    "message messages monthly morning page pages status tomorrow weekly yesterday";

std::set<std::string> splitWords(std::string_view list) {
  std::set<std::string> out;
  for (auto& w : KeywordCorpus::tokenize(list)) out.insert(std::move(w));
  return out;
}

std::unordered_set<std::string> wordsOf(const std::string& text) {
  std::unordered_set<std::string> out;
  for (auto& w : KeywordCorpus::tokenize(text)) out.insert(std::move(w));
  return out;
}

// The indexed text of a card: a note's text, or a moment's title and slices.
std::optional<std::unordered_set<std::string>> cardWords(const RankedCard& card, DataReader& reader,
                                                         NotesReader* notes) {
  try {
    if (card.kind == CandidateKind::note) {
      const auto id = Recall::noteID(card.id);
      if (!id || !notes) return std::nullopt;
      auto note = notes->note(*id);
      if (!note) return std::nullopt;
      return wordsOf(note->text);
    }
    if (card.kind == CandidateKind::moment) {
      std::int64_t id = 0;
      try {
        std::size_t used = 0;
        id = std::stoll(card.id, &used);
        if (used != card.id.size()) return std::nullopt;
      } catch (...) {
        return std::nullopt;
      }
      auto row = reader.momentTextRow(id);
      if (!row) return std::nullopt;
      auto words = wordsOf(row->title);
      for (const auto& slice : row->slices) {
        for (auto& w : KeywordCorpus::tokenize(slice.text)) words.insert(std::move(w));
      }
      return words;
    }
  } catch (...) {
    // An unreadable card cannot show it holds the prompt's words.
  }
  return std::nullopt;
}

}  // namespace

const std::set<std::string>& PrimeWordFloor::commonWords() {
  static const std::set<std::string> words = [] {
    auto s = splitWords(kFrequent);
    for (const auto& w : Match::stopWords()) s.insert(w);
    for (const auto& w : PromptWords::stop()) {
      for (auto& t : KeywordCorpus::tokenize(w)) s.insert(std::move(t));
    }
    return s;
  }();
  return words;
}

std::vector<std::string> PrimeWordFloor::rareWords(std::string_view query, DataReader& reader, const Tuning& tuning) {
  const auto& common = commonWords();
  std::vector<std::string> candidates;
  std::unordered_set<std::string> seen;
  for (auto& w : KeywordCorpus::tokenize(query)) {
    if (common.contains(w) || !seen.insert(w).second) continue;
    candidates.push_back(std::move(w));
  }
  if (candidates.empty()) return {};
  const std::int64_t documents =
      reader.recallDocumentCount(RecallTier::note) + reader.recallDocumentCount(RecallTier::slice);
  if (documents < tuning.primeRarityDocuments) return candidates;
  const double ceiling = tuning.primeRareShare * static_cast<double>(documents);
  // A word past the ceiling in either tier is past it in both together: neither count
  // is read beyond the first count over it.
  const auto past = static_cast<std::int64_t>(std::floor(std::max(ceiling, 0.0))) + 1;
  const auto inNotes = reader.recallTermDocumentsUpTo(RecallTier::note, candidates, past);
  const auto inSlices = reader.recallTermDocumentsUpTo(RecallTier::slice, candidates, past);
  std::vector<std::string> out;
  for (auto& w : candidates) {
    std::int64_t held = 0;
    if (auto it = inNotes.find(w); it != inNotes.end()) held += it->second;
    if (auto it = inSlices.find(w); it != inSlices.end()) held += it->second;
    if (static_cast<double>(held) <= ceiling) out.push_back(std::move(w));
  }
  return out;
}

std::vector<RankedCard> PrimeWordFloor::kept(std::string_view query, std::vector<RankedCard> cards,
                                             DataReader& reader, NotesReader* notes, const Tuning& tuning) {
  if (cards.empty()) return {};
  const auto rare = rareWords(query, reader, tuning);
  if (rare.empty()) return {};
  const auto needed = std::max<std::size_t>(
      1, static_cast<std::size_t>(std::ceil(tuning.primeCoverageFloor * static_cast<double>(rare.size()) - 1e-9)));
  std::vector<RankedCard> out;
  for (auto& card : cards) {
    const auto words = cardWords(card, reader, notes);
    if (!words) continue;
    std::size_t held = 0;
    for (const auto& w : rare) held += words->contains(w) ? 1 : 0;
    if (held >= needed) out.push_back(std::move(card));
  }
  return out;
}

}  // namespace quorvan::engine
