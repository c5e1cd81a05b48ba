// KeywordEngine: which moments and notes hold the words of a query, from the store's
// three full-text tiers (slices, titles, notes). Weighs each tier's bm25 scores, keeps
// the best unit per moment, caps how many moments one chapter may place, and answers
// hits, ranked cards or recall candidates. Also judges a query's vocabulary: its
// content words and whether one slice or title holds all of them.
//
// An immutable value: use it from any thread. Store errors propagate unchanged; the
// tier reads, chapter lookups and the rest of a ranking report their time to the
// bound ServeStamps, also when they throw.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "QuorvanEngine/Recall/Candidate.h"
#include "QuorvanEngine/Recall/RankedCard.h"
#include "QuorvanFoundations/TimeWindow.h"

namespace quorvan::engine {

class DataReader;
class NotesReader;

enum class KeywordUnit { slice, momentTitle, note };

struct HitRef {
  enum class Kind { moment, note };
  Kind kind = Kind::moment;
  std::int64_t id = 0;
  static HitRef moment(std::int64_t id) { return {Kind::moment, id}; }
  static HitRef note(std::int64_t id) { return {Kind::note, id}; }
  friend bool operator==(const HitRef&, const HitRef&) = default;
};

struct KeywordHit {
  HitRef ref;
  double score = 0;
  KeywordUnit unit = KeywordUnit::slice;
  friend bool operator==(const KeywordHit&, const KeywordHit&) = default;
};

class KeywordEngine {
 public:
  static constexpr std::string_view engineLabel = "exact words";
  static constexpr double defaultCoverageStopIDF = 2.0;

  NotesReader* notes = nullptr;
  double sliceWeight = 1;
  double titleWeight = 2;
  double noteWeight = 3;
  double floor = 0;
  std::int64_t topK = 7;
  std::int64_t maxMomentsPerChapter = 2;
  std::int64_t windowedTopK = 20;
  std::int64_t perTierLimit = 100;
  double coverageStopIDF = defaultCoverageStopIDF;

  KeywordEngine(NotesReader* notes, double sliceWeight, double titleWeight, double noteWeight, double floor,
                std::int64_t topK, std::int64_t maxMomentsPerChapter, std::int64_t windowedTopK,
                std::int64_t perTierLimit)
      : notes(notes),
        sliceWeight(sliceWeight),
        titleWeight(titleWeight),
        noteWeight(noteWeight),
        floor(floor),
        topK(topK),
        maxMomentsPerChapter(maxMomentsPerChapter),
        windowedTopK(windowedTopK),
        perTierLimit(perTierLimit) {}

  // The engine every caller builds: weights 1, 2, 3, floor 0, topK 7, two moments
  // per chapter, 20 windowed hits, 100 rows per tier read.
  static KeywordEngine standard(NotesReader* notes) { return KeywordEngine(notes, 1, 2, 3, 0, 7, 2, 20, 100); }

  std::vector<KeywordHit> rank(std::string_view query, DataReader& reader, const TimeWindow& window, bool phrase,
                               bool everyInWindow) const;
  std::vector<RankedCard> rankedCards(std::string_view query, DataReader& reader, const TimeWindow& window,
                                      bool phrase, bool everyInWindow) const;
  std::vector<Candidate> momentCandidates(std::string_view query, DataReader& reader, std::int64_t cap,
                                          const TimeWindow& window) const;
  std::vector<Candidate> noteCandidates(std::string_view query, DataReader& reader, std::int64_t cap,
                                        const TimeWindow& window) const;
  std::map<std::string, double> noteRawScores(std::string_view query, DataReader& reader) const;
  std::vector<std::string> contentWords(std::string_view query, DataReader& reader) const;
  std::int64_t contentWordCount(std::string_view query, DataReader& reader) const;
  bool coversWholeQuery(std::string_view query, DataReader& reader) const;
  // Whether the tiers of this query are worth reading side by side: the reader allows
  // it and one of the words searched is held by at least `togetherDocuments` slices (a
  // rare word's tiers take well under a millisecond each, less than a thread costs).
  static constexpr std::int64_t togetherDocuments = 5000;
  bool readsTiersTogether(std::string_view query, DataReader& reader) const;
  // A word held by `documents` of the slice tier's `corpus` documents is a content
  // word when its idf is above `stopIDF`; firstStopCount is the lowest count that is not.
  static bool isContentWord(double documents, double corpus, double stopIDF);
  static std::int64_t firstStopCount(std::int64_t corpus, double stopIDF);
  // The fewest documents a corpus needs for a word held by `documents` of them to be a
  // content word.
  static std::int64_t firstContentCorpus(std::int64_t documents, double stopIDF);

  // The card of a hit: "m:<id>" and kind note for a note, the decimal id and kind
  // moment for a moment, why ["exact words"].
  static RankedCard card(const KeywordHit& hit);

 private:
  struct Best {
    double score = 0;
    KeywordUnit unit = KeywordUnit::slice;
  };
  struct Weighted {
    std::int64_t owner = 0;
    double score = 0;
  };
  std::vector<Weighted> weighted(RecallTier tier, const Match& match, DataReader& reader,
                                 const TimeWindow& window) const;
  // `weighted` of each tier, in the order given; side by side when the reader allows it
  // (a query's time is then its slowest tier's, not the sum of all three).
  std::vector<std::vector<Weighted>> weightedTiers(const std::vector<RecallTier>& tiers, const Match& match,
                                                   DataReader& reader, const TimeWindow& window) const;
  static bool readsTogether(const Match& match, DataReader& reader);
  // The best unit per moment of the slice tier's rows, then the title tier's.
  std::map<std::int64_t, Best> momentBests(const std::vector<Weighted>& slices,
                                           const std::vector<Weighted>& titles) const;
  Match ask(std::string_view query, DataReader& reader, bool phrase) const;
  std::vector<KeywordHit> rankInner(std::string_view query, DataReader& reader, const TimeWindow& window,
                                    bool phrase, bool everyInWindow) const;
};

}  // namespace quorvan::engine
