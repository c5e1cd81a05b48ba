#include <gtest/gtest.h>

#include "Fixtures/TempDir.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanEngine/Transcribe/DiarizePass.h"

namespace quorvan::engine {
namespace {

const std::string callMeeting = "meeting:zoom:7";
constexpr double T = 1'700'000'000;

class FakeMeetingDiarizer final : public MeetingDiarizer {
 public:
  DiarizeOutcome answer{0, std::vector<VoiceBucket>{}};
  std::function<void()> during;
  int runs = 0;
  std::vector<std::string> burned;
  DiarizeOutcome diarize(const std::string&, double) override {
    ++runs;
    if (during) during();
    return answer;
  }
  void burnThemAudio(const std::string& m) override { burned.push_back(m); }
};

// Runs bodies inline, marking itself current meanwhile, and queues async work.
class FakeLane final : public SerialLane {
 public:
  std::string label() const override { return "quorvan.test.store"; }
  bool isCurrent() const override { return current_; }
  void sync(const std::function<void()>& body) override {
    const bool was = current_;
    current_ = true;
    try {
      body();
    } catch (...) {
      current_ = was;
      throw;
    }
    current_ = was;
  }
  void async(std::function<void()> work) override { pending.push_back(std::move(work)); }
  std::vector<std::function<void()>> pending;

 private:
  bool current_ = false;
};

class DiarizePassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Trace::redirect((dir / "trace.log").string(), (dir / "daemon.log").string());
    Trace::setEnabled(true);
    store.startSegment(callMeeting, "them", 0, T, 0);
    store.startSegment(callMeeting, "me", 0, T, 0);
    store.replaceUtterances(callMeeting, "them", 0,
                            std::vector<TimedUtteranceLine>{
                                {"timed words", std::nullopt, Instant(T + 1),
                                 std::vector<WordStamp>{{Instant(T + 1), Instant(T + 2)}, {Instant(T + 2), Instant(T + 4)}}},
                                {"untimed", std::nullopt, Instant(T + 11), std::nullopt}});
  }
  void TearDown() override { Trace::setEnabled(false); }

  DiarizePass pass(StoreWriteHop hop = StoreWriteHop::inlineHop()) {
    return DiarizePass(store, worker, 600, [this](auto&&... args) { return name(args...); }, std::move(hop));
  }
  std::optional<NamingCounts> name(const std::string&, const std::vector<VoiceBucket>& joined,
                                   const std::vector<ThemBucketRow>& rows,
                                   const std::map<std::int64_t, std::vector<WordStamp>>&,
                                   const std::vector<RowBucket>& rowBucket, bool) {
    ++namings;
    lastJoined = joined;
    lastRowBucket = rowBucket;
    if (!namingSucceeds) return std::nullopt;
    return NamingCounts{3, "glow", std::nullopt, static_cast<std::int64_t>(rows.size()), 1, 0, 1, 0, 0};
  }
  void settleAll() {
    store.setRecordingState(callMeeting, "them", 0, RecordingState::verified);
    store.setRecordingState(callMeeting, "me", 0, RecordingState::verified);
  }
  std::string trace() { return quorvan::testing::readFile(dir / "trace.log"); }

  quorvan::testing::TempDir dir;
  InMemoryDataStore store;
  std::shared_ptr<FakeMeetingDiarizer> worker = std::make_shared<FakeMeetingDiarizer>();
  int namings = 0;
  bool namingSucceeds = true;
  std::vector<VoiceBucket> lastJoined;
  std::vector<RowBucket> lastRowBucket;
};

TEST_F(DiarizePassTest, WaitsForEverySegmentThenBucketsNamesMarksAndBurns) {
  worker->answer = {0, std::vector<VoiceBucket>{{"B", {{Instant(T + 10), Instant(T + 12)}}},
                                               {"A", {{Instant(T + 0), Instant(T + 5)}}}}};
  auto p = pass();
  store.setRecordingState(callMeeting, "them", 0, RecordingState::verified);
  p.diarizeIfComplete(callMeeting);
  EXPECT_EQ(worker->runs, 0);  // the "me" segment is still recorded
  settleAll();
  p.diarizeIfComplete(callMeeting);
  EXPECT_EQ(worker->runs, 1);
  ASSERT_EQ(lastRowBucket.size(), 2u);
  EXPECT_EQ(lastRowBucket[0].bucket, "A");  // by its words' span
  EXPECT_EQ(lastRowBucket[1].bucket, "B");  // by its instant alone
  EXPECT_EQ(lastJoined.front().id, "A");
  const auto rows = store.themBucketRows(callMeeting);
  EXPECT_EQ(rows[0].bucket, "A");
  EXPECT_EQ(rows[1].bucket, "B");
  EXPECT_EQ(store.bucketSpans(callMeeting).size(), 2u);
  EXPECT_TRUE(store.diarizeDone(callMeeting));
  EXPECT_EQ(worker->burned, std::vector<std::string>{callMeeting});
  EXPECT_NE(trace().find("diarize — 2 bucket(s), 3 glow stamp(s) (glow guard stood down) named 2 them-row(s) for " +
                         callMeeting + " [m:625 hierarchy: 1 by WITNESS, 0 by BADGE DIRECT, 1 by VOTE, 0 by ELIMINATION "
                                   "(m:635), roster 0 name(s)]"),
            std::string::npos);
  p.diarizeIfComplete(callMeeting);
  EXPECT_EQ(worker->runs, 1);  // done
}

// A far-end line the voices' turns cross is cut there, one line per voice, each with
// its words' timings; a line inside one voice's turn stays whole, and so does one whose
// last word the next turn holds less of than its own, or one without timings.
TEST_F(DiarizePassTest, FarLinesAreCutAtTheVoicesTurns) {
  const auto stamps = [](double from, int n) {
    std::vector<WordStamp> out;
    for (int i = 0; i < n; ++i) out.push_back({Instant(T + from + i), Instant(T + from + i + 0.9)});
    return out;
  };
  store.replaceUtterances(callMeeting, "them", 0,
                          std::vector<TimedUtteranceLine>{
                              {"we meet at nine", std::nullopt, Instant(T + 1), stamps(1, 4)},     // A, then B at 3
                              {"thursday works", std::nullopt, Instant(T + 6), stamps(6, 2)},      // B alone
                              {"fine by me then", std::nullopt, Instant(T + 8), stamps(8, 4)},     // A at 11.6: too near its end
                              {"untimed words here", std::nullopt, Instant(T + 20), std::nullopt}});
  worker->answer = {0, std::vector<VoiceBucket>{{"A", {{Instant(T + 0), Instant(T + 2.9)}, {Instant(T + 11.7), Instant(T + 30)}}},
                                               {"B", {{Instant(T + 3.1), Instant(T + 11.5)}}}}};
  settleAll();
  pass().diarizeIfComplete(callMeeting);
  std::vector<std::pair<std::string, std::optional<std::string>>> lines;
  for (const auto& r : store.themBucketRows(callMeeting)) lines.push_back({r.text, r.bucket});
  EXPECT_EQ(lines, (std::vector<std::pair<std::string, std::optional<std::string>>>{{"we meet", "A"},
                                                                                     {"at nine", "B"},
                                                                                     {"thursday works", "B"},
                                                                                     {"fine by me then", "B"},
                                                                                     {"untimed words here", "A"}}));
  const auto words = store.themWordStamps(callMeeting);
  const auto rows = store.themBucketRows(callMeeting);
  ASSERT_EQ(rows.size(), 5u);
  ASSERT_TRUE(words.count(rows[1].rowid));
  EXPECT_EQ(words.at(rows[1].rowid), (std::vector<WordStamp>{{Instant(T + 3), Instant(T + 3.9)}, {Instant(T + 4), Instant(T + 4.9)}}));
  EXPECT_EQ(rows[1].at, Instant(T + 3));
  EXPECT_NE(trace().find("1 far-end line(s) more, cut at the voices' turns in " + callMeeting), std::string::npos);
}

// Words said one after another from `from` (seconds into the call), each `length` long
// with `step` from one start to the next: a recogniser row of one word per stamp.
struct Said {
  std::string text;
  std::vector<WordStamp> words;
};
Said spokenWords(const std::string& text, double from, double step = 0.36, double length = 0.3) {
  Said out{text, {}};
  std::size_t n = 0;
  for (std::size_t at = 0; at != std::string::npos; at = text.find(' ', at + 1)) ++n;
  for (std::size_t i = 0; i < n; ++i)
    out.words.push_back({Instant(T + from + double(i) * step), Instant(T + from + double(i) * step + length)});
  return out;
}
// One recogniser row of several stretches of words.
Said row(const std::vector<Said>& parts) {
  Said out;
  for (const auto& p : parts) {
    out.text += (out.text.empty() ? "" : " ") + p.text;
    out.words.insert(out.words.end(), p.words.begin(), p.words.end());
  }
  return out;
}
VoiceBucket voice(const std::string& id, const std::vector<std::pair<double, double>>& spans) {
  VoiceBucket b{id, {}};
  for (const auto& [from, to] : spans) b.spans.push_back({Instant(T + from), Instant(T + to)});
  return b;
}

// Each far-end line comes out one voice's, labelled by the voice the diarizer heard in
// it: the table holds what must be cut (turns of four voices 0.3-0.9 s apart, as the
// recogniser joins them into rows; a word across a turn's edge; the next voice's one
// word at a row's end) and what must stay whole (one voice with a pause, a cough the
// diarizer gave another voice for an instant, a misheard word in a pause, a row with
// no timings). The user's line over the same seconds is never touched.
TEST_F(DiarizePassTest, FarLinesAreOneVoiceEachAndOneVoiceIsNeverSplit) {
  using Lines = std::vector<std::pair<std::string, std::optional<std::string>>>;
  struct Case {
    std::string what;
    std::vector<Said> far;
    std::vector<VoiceBucket> voices;
    Lines expected;
  };
  // Four people, one after another with 0.3, 0.6, 0.9 and 0.45 s between their turns;
  // the recogniser closes a row at a pause over 0.8 s only.
  const auto a1 = spokenWords("the budget review moves to thursday afternoon", 0.1);
  const auto b1 = spokenWords("we should order more envelopes and stamps", 2.95);
  const auto c1 = spokenWords("marketing wants the brochure printed in blue", 6.15);
  const auto d1 = spokenWords("our supplier raised prices again this quarter", 9.65);
  const auto a2 = spokenWords("the budget review", 12.7);
  const std::vector<VoiceBucket> four{voice("SPEAKER_01", {{0, 2.6}, {12.65, 15.25}}), voice("SPEAKER_02", {{2.9, 5.5}}),
                                      voice("SPEAKER_03", {{6.1, 8.7}}), voice("SPEAKER_04", {{9.6, 12.2}})};
  const std::vector<Case> cases{
      {"four voices 0.3-0.9 s apart", {row({a1, b1, c1}), row({d1, a2})}, four,
       {{a1.text, "SPEAKER_01"}, {b1.text, "SPEAKER_02"}, {c1.text, "SPEAKER_03"}, {d1.text, "SPEAKER_04"},
        {a2.text, "SPEAKER_01"}}},
      // "two" runs 0.2 s past A's turn, "three" starts 0.1 s before B's: each goes
      // to the turn holding most of it.
      {"a word across a turn's edge",
       {{"one two three four",
         {{Instant(T + 0.5), Instant(T + 0.9)}, {Instant(T + 1.9), Instant(T + 2.2)}, {Instant(T + 2.2), Instant(T + 2.6)},
          {Instant(T + 3), Instant(T + 3.4)}}}},
       {voice("A", {{0, 2}}), voice("B", {{2.3, 4}})},
       {{"one two", "A"}, {"three four", "B"}}},
      {"the next voice's one word at a row's end", {row({spokenWords("that works for me", 1.2), spokenWords("right", 2.85)})},
       {voice("A", {{0, 2.5}}), voice("B", {{2.8, 6}})},
       {{"that works for me", "A"}, {"right", "B"}}},
      {"one voice with a short pause", {row({spokenWords("we can move it", 0.9), spokenWords("to friday then", 2.65)})},
       {voice("A", {{0, 2}, {2.6, 5}}), voice("B", {{6, 9}})},
       {{"we can move it to friday then", "A"}}},
      {"a cough the diarizer gave another voice", {row({spokenWords("so the plan", 1.4), spokenWords("uh", 2.55), spokenWords("holds", 3)})},
       {voice("A", {{0, 2.5}, {2.9, 5}}), voice("B", {{2.5, 2.9}, {6, 9}})},
       {{"so the plan uh holds", "A"}}},
      {"a misheard word in a pause", {row({spokenWords("see you then", 1), spokenWords("and", 2.2, 0.36, 0.2)})},
       {voice("A", {{0, 2}}), voice("B", {{3.5, 6}})},
       {{"see you then and", "A"}}},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const auto& c = cases[k];
    SCOPED_TRACE(c.what);
    const std::string m = "meeting:zoom:turns-" + std::to_string(k);
    store.startSegment(m, "them", 0, T, 0);
    store.startSegment(m, "me", 0, T, 0);
    std::vector<TimedUtteranceLine> far;
    for (const auto& l : c.far) far.push_back({l.text, std::nullopt, l.words.front().start, l.words});
    store.replaceUtterances(m, "them", 0, far);
    const std::string mine = "yes thursday is fine and so is the brochure";
    store.replaceUtterances(m, "me", 0, std::vector<UtteranceLine>{{mine, std::string("Sam"), Instant(T + 0.5)}});
    store.setRecordingState(m, "them", 0, RecordingState::verified);
    store.setRecordingState(m, "me", 0, RecordingState::verified);
    worker->answer = {0, c.voices};
    pass().run(m);
    Lines lines;
    for (const auto& r : store.themBucketRows(m)) lines.push_back({r.text, r.bucket});
    EXPECT_EQ(lines, c.expected);
    // Every piece carries its own words' timings, and starts at its first word.
    const auto words = store.themWordStamps(m);
    for (const auto& r : store.themBucketRows(m)) {
      ASSERT_TRUE(words.count(r.rowid));
      EXPECT_EQ(words.at(r.rowid).size(), spokenWords(r.text, 0).words.size()) << r.text;
      EXPECT_EQ(r.at, words.at(r.rowid).front().start) << r.text;
    }
    std::vector<std::string> user;
    for (const auto& u : store.utterances(m, std::nullopt, 100))
      if (u.stream == "me") user.push_back(u.text);
    EXPECT_EQ(user, std::vector<std::string>{mine});
  }
  // A row without timings is never cut, whatever turns cross it.
  const std::string m = "meeting:zoom:untimed";
  store.startSegment(m, "them", 0, T, 0);
  store.replaceUtterances(m, "them", 0,
                          std::vector<TimedUtteranceLine>{{"we should order more", std::nullopt, Instant(T + 2), std::nullopt}});
  store.setRecordingState(m, "them", 0, RecordingState::verified);
  worker->answer = {0, four};
  pass().run(m);
  ASSERT_EQ(store.themBucketRows(m).size(), 1u);
  EXPECT_EQ(store.themBucketRows(m)[0].text, "we should order more");
}

TEST_F(DiarizePassTest, EmptyFarEndStillNamesMarksAndBurns) {
  settleAll();
  pass().run(callMeeting);
  EXPECT_EQ(lastRowBucket, (std::vector<RowBucket>{{lastRowBucket[0].rowid, std::nullopt},
                                                   {lastRowBucket[1].rowid, std::nullopt}}));
  EXPECT_EQ(namings, 1);
  EXPECT_TRUE(store.diarizeDone(callMeeting));
  EXPECT_EQ(worker->burned.size(), 1u);
}

TEST_F(DiarizePassTest, NotReadyCostsNothingAndFiveFailuresGiveUp) {
  settleAll();
  auto p = pass();
  worker->answer = {2, std::nullopt};
  for (int i = 0; i < 7; ++i) p.diarizeIfComplete(callMeeting);
  EXPECT_FALSE(store.diarizeDone(callMeeting));
  EXPECT_EQ(p.sweep(), std::vector<std::string>{callMeeting});
  worker->answer = {0, std::nullopt};  // unreadable report
  for (int i = 1; i <= 4; ++i) {
    p.diarizeIfComplete(callMeeting);
    EXPECT_NE(trace().find("(attempt " + std::to_string(i) + "/5, diarize helper exit 0)"), std::string::npos);
  }
  worker->answer = {124, std::nullopt};
  p.diarizeIfComplete(callMeeting);
  EXPECT_NE(trace().find("diarize FAILED PERMANENTLY for " + callMeeting + " after 5 attempt(s) (diarize helper exit 124)"),
            std::string::npos);
  EXPECT_TRUE(store.diarizeDone(callMeeting));
  EXPECT_TRUE(worker->burned.empty());
  EXPECT_EQ(namings, 0);
  EXPECT_TRUE(p.sweep().empty());
}

TEST_F(DiarizePassTest, ASecondCallerStandsDownWhileTheClaimIsHeld) {
  settleAll();
  auto p = pass();
  auto other = pass();
  worker->during = [&] {
    worker->during = nullptr;
    other.run(callMeeting);
  };
  p.run(callMeeting);
  EXPECT_EQ(worker->runs, 1);
  EXPECT_NE(trace().find("diarize already in flight for " + callMeeting), std::string::npos);
  EXPECT_TRUE(store.diarizeDone(callMeeting));
}

TEST_F(DiarizePassTest, FailedNamingLeavesTheMeetingAwaiting) {
  settleAll();
  namingSucceeds = false;
  pass().run(callMeeting);
  EXPECT_FALSE(store.diarizeDone(callMeeting));
  EXPECT_TRUE(worker->burned.empty());
}

TEST_F(DiarizePassTest, RefusesToRunOnItsOwnWriteLane) {
  settleAll();
  auto lane = std::make_shared<FakeLane>();
  auto p = pass(StoreWriteHop::sync(lane));
  lane->sync([&] { p.run(callMeeting); });
  EXPECT_EQ(worker->runs, 0);
  EXPECT_NE(trace().find("diarize REFUSED for " + callMeeting + " — this pass hops its writes onto 'quorvan.test.store'"),
            std::string::npos);
  p.startBootSweep(lane);
  EXPECT_TRUE(lane->pending.empty());
  EXPECT_NE(trace().find("diarize boot sweep REFUSED"), std::string::npos);

  auto sweepLane = std::make_shared<FakeLane>();
  p.startBootSweep(sweepLane);
  ASSERT_EQ(sweepLane->pending.size(), 1u);
  sweepLane->pending[0]();
  EXPECT_TRUE(store.diarizeDone(callMeeting));  // writes hopped through the store lane

  // The deferred form hops onto its lane and returns at once.
  auto deferLane = std::make_shared<FakeLane>();
  DeferredDiarizer deferred(std::make_shared<DiarizePass>(p), deferLane);
  deferred.diarizeIfComplete(callMeeting);
  EXPECT_EQ(deferLane->pending.size(), 1u);
}

}  // namespace
}  // namespace quorvan::engine
