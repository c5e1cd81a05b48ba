// The keyword engine over a scripted reader: tier weights, best unit per moment, the
// chapter cap, windowed mode, ties, candidates, content words and coverage; tiers read
// side by side answer as tiers read in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "QuorvanEngine/Notes/InMemoryNotesStore.h"
#include "QuorvanEngine/Recall/KeywordEngine.h"
#include "QuorvanEngine/Recall/Recall.h"
#include "QuorvanEngine/Recall/ServeStamps.h"
#include "QuorvanEngineTests/Recall/ScriptedReader.h"

namespace quorvan::testing::recall {
namespace {

KeywordEngine kw(NotesReader* notes = nullptr) { return KeywordEngine::standard(notes); }

std::vector<std::pair<std::string, double>> ids(const std::vector<KeywordHit>& hits) {
  std::vector<std::pair<std::string, double>> out;
  for (const auto& h : hits) out.emplace_back(KeywordEngine::card(h).id, h.score);
  return out;
}

TEST(KeywordEngine, NoTokensReadsNothing) {
  ScriptedReader r;
  const auto e = kw();
  for (const char* q : {"", "--- !!"}) {
    EXPECT_TRUE(e.rank(q, r, TimeWindow::unbounded(), false, false).empty());
    EXPECT_TRUE(e.rankedCards(q, r, TimeWindow::unbounded(), true, true).empty());
    EXPECT_TRUE(e.momentCandidates(q, r, 32, TimeWindow::unbounded()).empty());
    EXPECT_TRUE(e.noteCandidates(q, r, 32, TimeWindow::unbounded()).empty());
    EXPECT_TRUE(e.noteRawScores(q, r).empty());
    EXPECT_FALSE(e.coversWholeQuery(q, r));
  }
  EXPECT_TRUE(r.calls.empty());
}

TEST(KeywordEngine, WeightsBestUnitsAndFloor) {
  ScriptedReader r;
  // Weighted: slice x1, title x2, note x3.
  r.tierRows[RecallTier::slice] = {{1, 4}, {2, 4}, {1, 3}, {3, 0}};
  r.tierRows[RecallTier::title] = {{1, 2}, {2, 2.25}};
  r.tierRows[RecallTier::note] = {{9, 1}};
  auto hits = kw().rank("plan", r, TimeWindow::unbounded(), false, false);
  ASSERT_EQ(hits.size(), 3u);  // moment 3 scores 0: dropped at floor 0
  EXPECT_EQ(hits[0], (KeywordHit{HitRef::moment(2), 4.5, KeywordUnit::momentTitle}));
  EXPECT_EQ(hits[1], (KeywordHit{HitRef::moment(1), 4, KeywordUnit::slice}));  // equal title score: slice stays
  EXPECT_EQ(hits[2], (KeywordHit{HitRef::note(9), 3, KeywordUnit::note}));
  auto cards = kw().rankedCards("plan", r, TimeWindow::unbounded(), false, false);
  EXPECT_EQ(cards[2], (RankedCard{"m:9", CandidateKind::note, 3, {"exact words"}, std::nullopt}));
  EXPECT_EQ(cards[0].kind, CandidateKind::moment);
  EXPECT_EQ(cards[0].id, "2");
}

TEST(KeywordEngine, ChapterCapAndTies) {
  ScriptedReader r;
  r.tierRows[RecallTier::slice] = {{1, 9}, {2, 8}, {3, 7}, {4, 1}, {5, 0.5}};
  r.chapterOf = {{1, "ch:1"}, {2, "ch:1"}, {3, "ch:1"}, {4, "ch:2"}};
  auto hits = kw().rank("plan", r, TimeWindow::unbounded(), false, false);
  EXPECT_EQ(ids(hits), (std::vector<std::pair<std::string, double>>{{"1", 9}, {"2", 8}, {"4", 1}, {"5", 0.5}}));
  EXPECT_EQ(r.count("chapterOfMoments"), 1u);

  ScriptedReader t;
  t.tierRows[RecallTier::slice] = {{2, 1}, {10, 1}};
  t.tierRows[RecallTier::note] = {{1, 1.0 / 3}};
  auto tied = kw().rank("plan", t, TimeWindow::unbounded(), false, false);
  EXPECT_EQ(ids(tied), (std::vector<std::pair<std::string, double>>{{"10", 1}, {"2", 1}, {"m:1", 1}}));
}

TEST(KeywordEngine, TopKStopsTheWalkAndWindowedModeSkipsTheCap) {
  ScriptedReader r;
  for (int i = 1; i <= 30; ++i) {
    r.tierRows[RecallTier::slice].push_back({i, 100.0 - i});
    r.chapterOf[i] = "ch:1";
    r.times[i] = Instant(1000 + i);
  }
  auto capped = kw().rank("plan", r, TimeWindow::unbounded(), false, true);  // unbounded: capped mode
  EXPECT_EQ(capped.size(), 2u);
  auto windowed = kw().rank("plan", r, TimeWindow(Instant(0), std::nullopt), false, true);
  EXPECT_EQ(windowed.size(), 20u);
  EXPECT_EQ(windowed.front().ref, HitRef::moment(1));
  auto narrow = kw().rank("plan", r, TimeWindow(Instant(1029), std::nullopt), false, true);
  EXPECT_EQ(ids(narrow), (std::vector<std::pair<std::string, double>>{{"29", 71}, {"30", 70}}));
}

TEST(KeywordEngine, CandidatesAreRelativeToTheBest) {
  ScriptedReader r;
  r.tierRows[RecallTier::slice] = {{1, 2}, {2, 8}};
  r.tierRows[RecallTier::title] = {{1, 1}};
  r.tierRows[RecallTier::note] = {{5, 2}, {6, 1}, {7, 2}};
  r.times[2] = Instant(50);
  InMemoryNotesStore notes;
  auto moments = kw().momentCandidates("plan", r, 32, TimeWindow::unbounded());
  ASSERT_EQ(moments.size(), 2u);
  EXPECT_EQ(moments[0], (Candidate{"2", CandidateKind::moment, 1.0, Instant(50), std::nullopt}));
  EXPECT_EQ(moments[1], (Candidate{"1", CandidateKind::moment, 0.25, std::nullopt, std::nullopt}));
  EXPECT_EQ(kw().momentCandidates("plan", r, 1, TimeWindow::unbounded()).size(), 1u);
  EXPECT_TRUE(kw().momentCandidates("plan", r, 0, TimeWindow::unbounded()).empty());

  auto noteCands = kw(&notes).noteCandidates("plan", r, 2, TimeWindow::unbounded());
  ASSERT_EQ(noteCands.size(), 2u);
  EXPECT_EQ(noteCands[0].id, "m:5");  // equal scores: smaller note id first
  EXPECT_EQ(noteCands[1].id, "m:7");
  EXPECT_EQ(noteCands[1].text, 1.0);
  EXPECT_FALSE(noteCands[0].at);  // no such note in the notes store

  auto raw = kw().noteRawScores("plan", r);
  EXPECT_EQ(raw, (std::map<std::string, double>{{"m:5", 2}, {"m:6", 1}, {"m:7", 2}}));
}

TEST(KeywordEngine, ContentWordsAndCoverage) {
  ScriptedReader r;
  r.documents[RecallTier::slice] = 1000;
  r.termDocuments = {{"rare", 100}, {"common", 120}, {"everywhere", 1000}};
  const auto e = kw();
  EXPECT_EQ(e.contentWords("rare common everywhere unseen rare", r), (std::vector<std::string>{"rare", "unseen"}));
  EXPECT_EQ(e.contentWordCount("common everywhere", r), 0);
  EXPECT_FALSE(e.coversWholeQuery("common everywhere", r));
  EXPECT_FALSE(e.coversWholeQuery("rare unseen", r));
  r.everyWordHits.insert({RecallTier::title, "\"rare\" AND \"unseen\""});
  EXPECT_TRUE(e.coversWholeQuery("rare unseen", r));
  ScriptedReader empty;
  EXPECT_FALSE(e.coversWholeQuery("rare", empty));
  EXPECT_EQ(empty.count("recallTermDocuments"), 0u);
}

// Before the first cut (a new store, or one just updated) the slice tier holds nothing to
// count a word by: every word is a content word, and coverage alone says whether the words
// serve, so a moment's exact title is still searched by its words. Once slices exist, a
// common word is judged common again.
TEST(KeywordEngine, ContentWordsBeforeAnySliceLeaveTheJudgementToCoverage) {
  const auto e = kw();
  const std::string all = "\"fixing\" AND \"the\" AND \"ninja\" AND \"build\"";
  struct Case {
    const char* name;
    std::int64_t slices;
    bool titled;  // the title tier holds a row with every word
    std::int64_t content;
    bool covered;
  };
  for (const auto& c : std::vector<Case>{
           {"no slice, the title holds every word", 0, true, 4, true},
           {"no slice, no row holds every word", 0, false, 4, false},
           {"slices where 'the' is everywhere", 1000, true, 3, false},
       }) {
    SCOPED_TRACE(c.name);
    ScriptedReader r;
    r.documents[RecallTier::slice] = c.slices;
    r.termDocuments = {{"the", c.slices}};
    if (c.titled) r.everyWordHits.insert({RecallTier::title, all});
    EXPECT_EQ(e.contentWordCount("fixing the ninja build", r), c.content);
    EXPECT_EQ(e.coversWholeQuery("fixing the ninja build", r), c.covered);
  }
}

// The check counts a word no further than the first count that makes it a stop word:
// the words just under and at that count, in corpora of several sizes and with several
// thresholds, are judged as their whole counts judge them.
TEST(KeywordEngine, ContentWordsJudgeStoppedCountsAsWholeOnes) {
  struct Case {
    std::int64_t corpus;
    double stopIDF;
  };
  for (const auto& c : std::vector<Case>{{10, 0.5}, {1000, 2.0}, {2000726, 2.0}, {100000, 0.0}, {3, 2.0}}) {
    const auto first = KeywordEngine::firstStopCount(c.corpus, c.stopIDF);
    auto whole = [&](std::int64_t docs) {
      const double n = static_cast<double>(c.corpus), d = static_cast<double>(docs);
      return d < n && std::log(n - d + 0.5) - std::log(d + 0.5) > c.stopIDF;
    };
    ScriptedReader r;
    r.documents[RecallTier::slice] = c.corpus;
    r.termDocuments = {{"under", std::max<std::int64_t>(first - 1, 0)}, {"at", first}, {"past", c.corpus}};
    auto e = kw();
    e.coverageStopIDF = c.stopIDF;
    std::vector<std::string> expected;
    for (const auto& [word, docs] : std::vector<std::pair<std::string, std::int64_t>>{
             {"under", std::max<std::int64_t>(first - 1, 0)}, {"at", first}, {"past", c.corpus}}) {
      if (whole(docs)) expected.push_back(word);
    }
    const std::string label = std::to_string(c.corpus) + " documents, idf above " + std::to_string(c.stopIDF);
    EXPECT_EQ(e.contentWords("under at past", r), expected) << label;
    EXPECT_FALSE(whole(first)) << label;
    if (first > 0) {
      EXPECT_TRUE(whole(first - 1)) << label;
    }
    // The fewest documents that make a word of `first` documents a content word: the
    // count of the tier's documents the check stops at when every word is counted whole.
    const auto enough = KeywordEngine::firstContentCorpus(first, c.stopIDF);
    EXPECT_TRUE(KeywordEngine::isContentWord(static_cast<double>(first), static_cast<double>(enough), c.stopIDF))
        << label;
    EXPECT_FALSE(KeywordEngine::isContentWord(static_cast<double>(first), static_cast<double>(enough - 1), c.stopIDF))
        << label;
  }
}

// With a ceiling on the tier's documents (a store's running total, which deletes may
// leave high), words are judged without counting every document: a word past the flood
// check's ceiling is counted on to the stop count of the ceiling, and the documents
// only as far as its count needs. The words come out as the whole count judges them,
// and the documents are counted in full only without a ceiling.
TEST(KeywordEngine, ContentWordsUnderADocumentCeilingAreTheWholeCountsWords) {
  const std::int64_t past = Match::floodCeiling + 10000;  // counted only to the flood check's ceiling
  const auto stopAt = [](std::int64_t n) { return KeywordEngine::firstStopCount(n, KeywordEngine::defaultCoverageStopIDF); };
  // The fewest documents in which a word at the flood check's ceiling is a content word:
  // their stop count is the first the ceiling's count is taken on to.
  const std::int64_t leastAbove =
      KeywordEngine::firstContentCorpus(Match::floodCeiling + 1, KeywordEngine::defaultCoverageStopIDF);
  struct Case {
    std::string name;
    std::int64_t documents;
    std::optional<std::int64_t> ceiling;
    std::map<std::string, std::int64_t> words;
    bool countsAll;  // the whole count of the documents is taken
  };
  const std::vector<Case> cases = {
      {"two common words, a ceiling near the count", 200000, 203714, {{"ze", past}, {"ku", 41953}}, false},
      {"a rare and a common word", 200000, 200000, {{"rare", 1000}, {"ze", past}}, false},
      {"a rare word, the ceiling far above (many deletes)", 100, 5000, {{"x", 10}, {"y", 30}}, false},
      {"a word the ceiling leaves a content word", 600000, 650000, {{"wide", past}, {"rare", 12}}, false},
      {"a word past the flood check, a content word at the ceiling, a stop word at the count (many deletes)",
       600000, 900000, {{"wide", 80000}, {"rare", 12}}, false},
      {"a word past the flood check, a content word at the ceiling and the count", 600000, 900000,
       {{"wide", 70000}}, false},
      {"words far past the ceiling's stop count", 2000000, 2000000, {{"top", 1900000}, {"mid", 300000}}, false},
      {"words past, between and under the stop counts of the ceiling and the count (many deletes)", 600000, 900000,
       {{"top", 200000}, {"wide", 90000}, {"low", 60000}, {"rare", 12}}, false},
      {"a word at the ceiling's stop count, the ceiling above the count", 600000, 900000, {{"edge", stopAt(900000)}},
       false},
      {"a word just under the ceiling's stop count, the ceiling above the count", 600000, 900000,
       {{"edge", stopAt(900000) - 1}}, false},
      {"a word at the ceiling's stop count past the flood check's, the ceiling at the count", 900000, 900000,
       {{"edge", stopAt(900000)}}, false},
      {"a word just under that stop count, the ceiling at the count", 900000, 900000, {{"edge", stopAt(900000) - 1}},
       false},
      {"the ceiling's stop count just past the flood check's, a word at that check's ceiling", leastAbove,
       leastAbove, {{"edge", Match::floodCeiling + 1}}, false},
      {"the same word, fewer documents than the ceiling", leastAbove - 1000, leastAbove,
       {{"edge", Match::floodCeiling + 1}}, false},
      {"a word just under the stop count, the ceiling at the count", 300000, 300000,
       {{"edge", KeywordEngine::firstStopCount(300000, KeywordEngine::defaultCoverageStopIDF) - 1}}, false},
      {"a word at the stop count, the ceiling at the count", 300000, 300000,
       {{"edge", KeywordEngine::firstStopCount(300000, KeywordEngine::defaultCoverageStopIDF)}}, false},
      {"no ceiling", 200000, std::nullopt, {{"ze", past}, {"ku", 41953}}, true},
      {"a ceiling that makes every word a stop word", 50, 50, {{"a", 30}, {"b", 40}}, false},
  };
  for (const auto& c : cases) {
    std::string query;
    for (const auto& [w, n] : c.words) query += (query.empty() ? "" : " ") + w;
    query += " unseen";
    ScriptedReader whole;
    whole.documents[RecallTier::slice] = c.documents;
    whole.termDocuments = c.words;
    const auto expected = kw().contentWords(query, whole);
    ScriptedReader bounded = ScriptedReader();
    bounded.documents[RecallTier::slice] = c.documents;
    bounded.termDocuments = c.words;
    if (c.ceiling) bounded.ceilings[RecallTier::slice] = *c.ceiling;
    EXPECT_EQ(kw().contentWords(query, bounded), expected) << c.name;
    EXPECT_EQ(bounded.count("recallDocumentCount slice") > 0, c.countsAll) << c.name;
  }
}

TEST(KeywordEngine, ErrorsPropagateAndStampsRecordOnlyWhenBound) {
  ScriptedReader r;
  r.tierRows[RecallTier::slice] = {{1, 9}};
  kw().rank("plan", r, TimeWindow::unbounded(), false, false);  // nothing bound: nothing to record

  auto stamps = std::make_shared<ServeStamps>();
  {
    ServeStamps::Bind bind(stamps);
    r.failing = "recallMatches title";
    EXPECT_THROW(kw().rank("plan", r, TimeWindow::unbounded(), false, false), std::runtime_error);
  }
  EXPECT_GT(stamps->ftsSlice().count(), 0);
  EXPECT_GT(stamps->ftsTitle().count(), 0);  // the failing read is timed too
  EXPECT_EQ(stamps->ftsNote().count(), 0);
  EXPECT_EQ(ServeStamps::current(), nullptr);
}

// A store that lets its tiers be read side by side gets the same hits, candidates and
// cards as one read in turn; only a query with a word common in the slices is read off
// the calling thread; every tier is timed into the caller's stamps, and a failing tier,
// the caller's own or another thread's, fails the query.
TEST(KeywordEngine, TiersReadSideBySideAnswerAsTiersReadInTurn) {
  const auto scripted = [](bool together) {
    auto r = std::make_unique<ScriptedReader>();
    r->together = together;
    r->tierRows[RecallTier::slice] = {{4, 9}, {2, 5}, {4, 3}};
    r->tierRows[RecallTier::title] = {{2, 4}, {7, 1}};
    r->tierRows[RecallTier::note] = {{3, 2}, {8, 1.5}};
    r->times = {{2, Instant(20)}, {4, Instant(40)}, {7, Instant(70)}};
    r->termDocuments = {{"plan", KeywordEngine::togetherDocuments}, {"zebra", 3}};
    return r;
  };
  const auto e = kw();
  const Recall recall{Tuning()};
  const auto window = TimeWindow::unbounded();
  for (const std::string q : {"plan", "zebra", "plan zebra"}) {
    SCOPED_TRACE(q);
    auto inTurn = scripted(false), side = scripted(true);
    auto stamps = std::make_shared<ServeStamps>();
    std::vector<KeywordHit> hits;
    {
      ServeStamps::Bind bind(stamps);
      hits = e.rank(q, *side, window, false, false);
    }
    EXPECT_FALSE(hits.empty());
    EXPECT_EQ(hits, e.rank(q, *inTurn, window, false, false));
    EXPECT_GT(stamps->ftsSlice().count(), 0);
    EXPECT_GT(stamps->ftsTitle().count(), 0);
    EXPECT_GT(stamps->ftsNote().count(), 0);
    EXPECT_EQ(side->tierThreads.size() > 1, q != "zebra");
    EXPECT_EQ(inTurn->tierThreads.size(), 1u);

    EXPECT_EQ(e.momentCandidates(q, *side, 10, window), e.momentCandidates(q, *inTurn, 10, window));
    EXPECT_EQ(recall.recall(q, Instant(1e6), *side, nullptr, std::nullopt, std::nullopt, window),
              recall.recall(q, Instant(1e6), *inTurn, nullptr, std::nullopt, std::nullopt, window));

    for (const char* failing : {"recallMatches slice", "recallMatches note"}) {
      side->failing = failing;
      EXPECT_THROW(e.rank(q, *side, window, false, false), std::runtime_error) << failing;
      EXPECT_THROW(recall.recall(q, Instant(1e6), *side, nullptr, std::nullopt, std::nullopt, window),
                   std::runtime_error)
          << failing;
    }
  }
}


}  // namespace
}  // namespace quorvan::testing::recall
