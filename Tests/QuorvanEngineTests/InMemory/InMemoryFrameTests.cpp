// The frame, moments and moment text of the in-memory store: the word matcher, the
// journals and revisions, the one-live-moment rule, and the excerpt windows.
#include <gtest/gtest.h>

#include "QuorvanEngineTests/InMemory/InMemoryFixtures.h"
#include "QuorvanEngine/Data/DataStoreError.h"

namespace quorvan::testing::inmem {
namespace {

using engine::Bytes;
using engine::FocusState;
using engine::InMemoryDataStore;
using engine::Instant;
using engine::Match;

TEST(InMemoryWordMatcher, TermsAndHits) {
  struct Case {
    std::string text;
    std::vector<std::string> terms;
  };
  for (const auto& c : std::vector<Case>{{"Hello, World!! (beta)", {"hello", "world", "beta"}},
                                         {"  ... -- !! ", {}},
                                         {"Deploy deploy", {"deploy", "deploy"}},
                                         {"ÉCOLE\tnaïve\nstraße:", {"école", "naïve", "straße"}}})
    EXPECT_EQ(InMemoryDataStore::ftsTerms(c.text), c.terms) << c.text;

  EXPECT_TRUE(InMemoryDataStore::ftsHit("Ship the build.", {"build"}));
  EXPECT_FALSE(InMemoryDataStore::ftsHit("rebuild", {"build"}));
  EXPECT_FALSE(InMemoryDataStore::ftsHit("concatenate", {"cat"}));
  EXPECT_FALSE(InMemoryDataStore::ftsHit("Ship the build.", {}));
  EXPECT_FALSE(InMemoryDataStore::ftsHit("pre-release", {"release"}));  // compared whole
  EXPECT_FALSE(InMemoryDataStore::ftsHit("Build", {"Build"}));          // terms are not lower-cased
}

TEST(InMemoryFrame, NewStoreIsEmptyAndRecallReadsAnswerNothing) {
  InMemoryDataStore s;
  EXPECT_EQ(s.momentStamp(), (engine::MomentStamp{0, -1, false}));
  auto since = s.moments(0);
  EXPECT_TRUE(since.rows.empty());
  EXPECT_EQ(since.rev, 0);
  EXPECT_TRUE(s.appended().empty());
  EXPECT_FALSE(s.moment(42));
  EXPECT_EQ(s.momentAsks(), std::vector<std::int64_t>{42});  // journaled even when absent

  EXPECT_TRUE(s.recallMatches(engine::RecallTier::slice, Match{"x", "", {}}, 5).empty());
  EXPECT_TRUE(s.recallMatches(engine::RecallTier::note, Match{"y", "\"y\"", {"y"}}, 5).empty());
  EXPECT_EQ(s.recallMatchesAsked(), (std::vector<std::string>{"", "\"y\""}));
  s.setTermDocuments({{"beta", 3}});
  EXPECT_EQ(s.recallTermDocuments(engine::RecallTier::title, {"alpha", "beta"}),
            (std::map<std::string, std::int64_t>{{"beta", 3}}));
  EXPECT_EQ(s.recallDocumentCount(engine::RecallTier::slice), 0);
  EXPECT_EQ(s.storageBytes(), 0);
  EXPECT_TRUE(s.storageByDay().empty());
}

TEST(InMemoryMoments, OneLiveMomentAndRevisions) {
  InMemoryDataStore s;
  s.append(moment(1, 10, "Editor", "t", FocusState::live));
  EXPECT_THROW(s.append(moment(2, 20, "Editor", "t", FocusState::live)), InMemoryDataStore::TooManyLive);
  EXPECT_EQ(s.moments(0).rev, 1);  // the refused append changed nothing
  EXPECT_EQ(s.appended().size(), 1u);
  s.append(moment(1, 10, "Editor", "again", FocusState::live));  // the same id replaces
  EXPECT_EQ(s.moments(0).rev, 2);
  EXPECT_EQ(s.appended().size(), 2u);

  s.close(99, 5, 0, 0, false);  // unknown: raises the revision and is journaled
  EXPECT_EQ(s.moments(0).rev, 3);
  EXPECT_EQ(s.closed(), (std::vector<InMemoryDataStore::Closed>{{99, 5}}));
  EXPECT_FALSE(s.moment(99));

  const auto r = s.moments(0).rev;
  EXPECT_TRUE(s.moments(r).rows.empty());
  s.stampDwell(1, 7, 1, 2, true);
  auto since = s.moments(r);
  ASSERT_EQ(since.rows.size(), 1u);
  EXPECT_EQ(since.rows[0].dwellAttended, 7);
  EXPECT_EQ(since.rows[0].focusState, FocusState::live);

  s.close(1, 30, 0, 0, false);
  s.append(moment(2, 20, "Editor", "t", FocusState::live));  // accepted once 1 is closed
  s.closeLingeringLive();
  s.closeLingeringLive();  // nothing live: the revision still goes up
  EXPECT_FALSE(s.momentStamp().liveOpen);
  EXPECT_EQ(s.moments(0).rev, r + 5);
  EXPECT_EQ(s.moment(2)->focusState, FocusState::focused);
}

TEST(InMemoryMoments, LineBoxesNeedTextAndTheSessionRefWins) {
  InMemoryDataStore s;
  const std::vector<engine::TextLine> lines{{"a", 0.5, 0.25, 0.5, 0.1}};
  s.append(moment(1, 10), std::string("a"), lines, {}, {}, std::nullopt);
  ASSERT_TRUE(s.lineBoxes(1));
  EXPECT_EQ(*s.lineBoxes(1), (Bytes{0x88, 0x13, 0xd0, 0x07, 0x88, 0x13, 0xe8, 0x03}));  // 5000, 2000 (top), 5000, 1000
  s.append(moment(1, 10), std::nullopt, lines, {}, {}, std::nullopt);
  EXPECT_FALSE(s.lineBoxes(1));
  s.append(moment(1, 10), std::string("a"), std::vector<engine::TextLine>{}, {}, {}, std::nullopt);
  EXPECT_FALSE(s.lineBoxes(1));

  s.append(moment(2, 10), std::nullopt, std::nullopt, {"session:cli", "session:cli:abc:d", "session:web:xyz"}, {},
           std::string("s9"));
  EXPECT_EQ(s.momentSessionID(2), std::optional<std::string>("abc:d"));
  s.append(moment(3, 10), std::nullopt, std::nullopt, {"session:cli"}, {}, std::string("s9"));
  EXPECT_EQ(s.momentSessionID(3), std::optional<std::string>("s9"));
}

TEST(InMemoryMoments, FramesThumbnailsAndWindowsAt) {
  InMemoryDataStore s;
  s.append(moment(1, 10));
  s.append(moment(2, 10));
  s.append(moment(3, 11));
  s.putMinedTitle("m:2", 1, std::string("mined"));
  auto windows = s.windowsAt(2);
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].id, 1);
  EXPECT_FALSE(windows[0].minedTitle);
  EXPECT_EQ(windows[1].minedTitle, std::optional<std::string>("mined"));
  EXPECT_TRUE(s.windowsAt(9).empty());

  const Bytes frame(100, 7);
  s.putFrame(1, frame, Instant(10));
  EXPECT_THROW(s.putThumbnail(frame, Bytes(100, 1), Instant(10)), engine::DataStoreError);
  EXPECT_FALSE(s.thumbnail(1));
  s.putThumbnail(Bytes(100, 8), Bytes(99, 1), Instant(10));  // other frame bytes
  EXPECT_FALSE(s.thumbnail(1));
  s.putThumbnail(frame, Bytes(99, 2), Instant(10));
  EXPECT_EQ(s.thumbnail(1), std::optional<Bytes>(Bytes(99, 2)));
  // The moment's own frame field is the hash; putFrame does not set it here.
  EXPECT_FALSE(s.frameHash(1));
  EXPECT_EQ(s.framed(), std::vector<std::int64_t>{1});
}

TEST(InMemoryMomentText, SnippetWindowsAndTheReelFallback) {
  InMemoryDataStore s;
  std::string text;
  for (int i = 0; i < 20; ++i) text += (i ? " " : "") + std::string(i == 3 ? "Target," : "w" + std::to_string(i));
  s.append(moment(1, 100), text, std::nullopt, {}, {}, std::nullopt);
  const Match q{"target", "\"target\"", {"target"}};
  EXPECT_EQ(s.matchExcerpt(1, q), std::optional<std::string>("w0 w1 w2 Target, w4 w5 w6 w7 w8 w9\u2026"));
  EXPECT_FALSE(s.matchExcerpt(1, Match{"target", "", {"target"}}));

  std::string late;
  for (int i = 0; i < 20; ++i) late += (i ? " " : "") + std::string(i == 10 ? "target" : "x" + std::to_string(i));
  s.append(moment(2, 100), late, std::nullopt, {}, {}, std::nullopt);
  EXPECT_EQ(s.matchExcerpt(2, q),
            std::optional<std::string>("\u2026x5 x6 x7 x8 x9 target x11 x12 x13 x14 x15 x16\u2026"));

  // A meeting moment without text falls back to its meeting's reel text within 600 s.
  s.append(meetingMoment(3, 1000, "42"));
  s.putReelText("meeting:zoom:42", "before target", std::nullopt, Instant(999));
  s.putReelText("meeting:zoom:42", "too late target", std::nullopt, Instant(1601));
  EXPECT_FALSE(s.matchExcerpt(3, q));
  s.putReelText("meeting:zoom:42", "slides show the target here", std::nullopt, Instant(1030));
  EXPECT_EQ(s.matchExcerpt(3, q), std::optional<std::string>("slides show the target here"));
}

TEST(InMemoryMomentText, SessionTailsAndCleaningStates) {
  InMemoryDataStore s;
  s.append(moment(1, 10), std::string("abcdéf"), std::nullopt, {"session:codex:s"}, {}, std::nullopt);
  s.append(moment(2, 11), std::nullopt, std::nullopt, {"session:codex:s"}, {}, std::nullopt);
  auto rows = s.sessionMoments("s", 10, 3);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, 2);  // newest id first
  EXPECT_EQ(rows[0].text, "");
  EXPECT_EQ(rows[1].text, "déf");  // counted in Unicode scalars
  EXPECT_TRUE(s.sessionMoments("s", 0, 3).empty());

  s.putCleanText(1, "c", true, 7);
  EXPECT_EQ(s.cleanText(1), std::optional<engine::CleanText>({"c", true, std::nullopt}));
  s.append(moment(1, 10), std::string("again"), std::nullopt, {}, {}, std::nullopt);
  EXPECT_TRUE(s.cleanText(1)) << "a re-appended moment keeps its clean text";
  s.deleteMoment(1);
  EXPECT_TRUE(s.verbatimApps().empty());
  EXPECT_EQ(s.deleted(), std::vector<std::int64_t>{1});
}

}  // namespace
}  // namespace quorvan::testing::inmem
