#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "Fixtures/TempDir.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanEngine/Transcribe/TranscribePass.h"
#include "QuorvanEngine/Transcribe/WavCodec.h"

namespace quorvan::engine {
namespace {

const std::string meeting = "meeting:zoom:42";
constexpr double anchor = 1'700'000'000;

class FakeHelper final : public TranscribeHelper {
 public:
  HelperOutcome answer{0, TranscribeReport{{}, 60, std::nullopt}};
  std::optional<MicFloor> floor;
  std::string wavBytes;
  unsigned wavMode = 0;
  int calls = 0;
  std::vector<std::string> progress;  // the progress file of each call
  using TranscribeHelper::transcribe;
  HelperOutcome transcribe(const std::string& wav, double, const std::optional<MicFloor>& micFloor,
                           const std::string& progressFile) override {
    ++calls;
    progress.push_back(progressFile);
    // As the tool does, a run that fails part-way has left the stretches it finished.
    if (answer.exitCode != 0 && answer.exitCode != 2) quorvan::testing::writeFile(progressFile, "{}\n");
    floor = micFloor;
    wavBytes = quorvan::testing::readFile(wav);
    struct stat st {};
    stat(wav.c_str(), &st);
    wavMode = st.st_mode & 0777;
    return answer;
  }
};

class PassDiarizer final : public Diarizer {
 public:
  std::vector<std::string> asked;
  void diarizeIfComplete(const std::string& m) override { asked.push_back(m); }
};

Bytes seconds(double s, std::int16_t value = 100) {
  return WavCodec::encode(std::vector<std::int16_t>(static_cast<std::size_t>(s * 16000), value));
}

class TranscribePassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Trace::redirect((dir / "trace.log").string(), (dir / "daemon.log").string());
    Trace::setEnabled(true);
    std::filesystem::create_directory(dir / "scratch");
  }
  void TearDown() override { Trace::setEnabled(false); }

  void segment(const std::string& stream, std::int64_t n, const Bytes& audio) {
    store.startSegment(meeting, stream, n, anchor, 5);
    store.putPenAudio(meeting, stream, n, audio);
  }
  TranscribePass pass(bool armed = true, bool withDiarizer = true) {
    return TranscribePass(store, helper, [] { return std::optional<std::string>("Ada"); }, (dir / "scratch").string(),
                          withDiarizer ? diarizer : nullptr, 600, armed);
  }
  RecordingState state(const std::string& stream, std::int64_t n) { return store.recording(meeting, stream, n)->state; }
  std::string trace() { return quorvan::testing::readFile(dir / "trace.log"); }
  bool scratchEmpty() { return std::filesystem::is_empty(dir / "scratch"); }

  quorvan::testing::TempDir dir;
  InMemoryDataStore store;
  FakeHelper helper;
  std::shared_ptr<PassDiarizer> diarizer = std::make_shared<PassDiarizer>();
};

TEST_F(TranscribePassTest, SegmentsNotInARunnableStateAreSkippedUntouched) {
  for (auto s : {RecordingState::transcribing, RecordingState::verified, RecordingState::failedPermanent}) {
    segment("me", 0, seconds(1));
    store.setRecordingState(meeting, "me", 0, s);
    EXPECT_EQ(pass().run({meeting, "me", 0}), PassResult::skipped());
    EXPECT_EQ(state("me", 0), s);
  }
  EXPECT_EQ(pass().run({meeting, "me", 9}), PassResult::skipped());  // no row
  store.startSegment(meeting, "them", 1, anchor, 0);                 // no audio
  EXPECT_EQ(pass().run({meeting, "them", 1}), PassResult::skipped());
  EXPECT_EQ(helper.calls, 0);
}

TEST_F(TranscribePassTest, ShortSegmentsAreVerifiedEmptyWithTheirAudioKept) {
  struct Case {
    double duration;
    const char* reason;
  } cases[] = {{0.05, "all-muted or silent"}, {0.29, "under the ASR engine's 0.30s input minimum"}, {0.3, nullptr}};
  std::int64_t n = 0;
  for (const auto& c : cases) {
    segment("them", n, seconds(c.duration));
    EXPECT_EQ(pass().run({meeting, "them", n}), PassResult::verified());
    EXPECT_EQ(state("them", n), RecordingState::verified);
    if (c.reason) {
      EXPECT_NE(trace().find(c.reason), std::string::npos);
      EXPECT_TRUE(store.penAudio(meeting, "them", n));
    }
    ++n;
  }
  EXPECT_EQ(helper.calls, 1);  // only the 0.3 s segment reached the tool
}

TEST_F(TranscribePassTest, MicSegmentsUseTheCleanedAudioAndTheFloorAndAreBurned) {
  segment("me", 0, seconds(60, 1));
  store.putPenAudio(meeting, "mic-cleaned", 0, seconds(60, 2));
  helper.answer.report = TranscribeReport{{{1.5, "hello there", std::nullopt}}, 59.5, 3.25};
  EXPECT_EQ(pass().run({meeting, "me", 0}), PassResult::verified());
  EXPECT_EQ(helper.floor, (MicFloor{0.2, 0.25, 0.1}));
  const Bytes cleaned = seconds(60, 2);
  EXPECT_EQ(helper.wavBytes, std::string(cleaned.begin(), cleaned.end()));
  EXPECT_EQ(helper.wavMode, 0600u);
  EXPECT_TRUE(scratchEmpty());
  const auto lines = store.utterances(meeting, std::nullopt, 10);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].speaker, "Ada");
  EXPECT_EQ(lines[0].stream, "me");
  EXPECT_EQ(lines[0].at, Instant(anchor + 1.5));
  EXPECT_FALSE(store.penAudio(meeting, "me", 0));
  EXPECT_FALSE(store.penAudio(meeting, "mic-cleaned", 0));
  EXPECT_NE(trace().find("mic floor dropped 3.2s of non-speech"), std::string::npos);
  EXPECT_NE(trace().find("VERIFIED " + meeting + "/me/0 — 1 utterances, audio burned"), std::string::npos);
}

TEST_F(TranscribePassTest, FarEndAudioWaitsForTheDiarizerAndCarriesWordTimings) {
  segment("them", 0, seconds(60));
  helper.answer.report = TranscribeReport{{{0, "one two three", std::vector<TranscribeWord>{{0, 1, "one"}, {1, 2, "two"}, {2, 3, "three"}}},
                                           {5, "four five six", std::vector<TranscribeWord>{{5, 6, "four"}, {6, 7, "five"}}}},
                                          60, std::nullopt};
  EXPECT_EQ(pass().run({meeting, "them", 0}), PassResult::verified());
  EXPECT_EQ(helper.floor, std::nullopt);
  EXPECT_TRUE(store.penAudio(meeting, "them", 0));
  EXPECT_NE(trace().find("audio KEPT (them → diarizer)"), std::string::npos);
  EXPECT_NE(trace().find("3 text token(s) but 2 timing(s)"), std::string::npos);
  const auto words = store.themWordStamps(meeting);
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words.begin()->second.at(2), (WordStamp{Instant(anchor + 2), Instant(anchor + 3)}));
  EXPECT_EQ(diarizer->asked, std::vector<std::string>{meeting});

  // Without a diarizer the far end burns; disarmed, nothing ever burns.
  segment("them", 1, seconds(60));
  EXPECT_EQ(pass(true, false).run({meeting, "them", 1}), PassResult::verified());
  EXPECT_FALSE(store.penAudio(meeting, "them", 1));
  segment("me", 2, seconds(60));
  EXPECT_EQ(pass(false).run({meeting, "me", 2}), PassResult::verified());
  EXPECT_TRUE(store.penAudio(meeting, "me", 2));
  EXPECT_NE(trace().find("reel thinning SKIPPED — disarmed on the dev profile"), std::string::npos);
}

// The user's minute waits for the far end's, then is checked against its words: the
// far end's echo goes, the user's own words (alone, or over the far end) stay.
TEST_F(TranscribePassTest, TheUsersLinesAreCheckedAgainstTheFarEndsWordsOfTheirMinute) {
  segment("them", 0, seconds(60));
  segment("me", 0, seconds(60));
  helper.answer.report = TranscribeReport{{{1, "i will bring the printer numbers", std::nullopt}}, 60, std::nullopt};
  EXPECT_EQ(pass().run({meeting, "me", 0}), PassResult::retryNoOp());
  EXPECT_EQ(helper.calls, 0);
  EXPECT_EQ(state("me", 0), RecordingState::recorded);
  EXPECT_NE(trace().find(meeting + "/me/0 waits for the far end's words of its minute"), std::string::npos);

  const auto timed = [](double at, std::initializer_list<const char*> words) {
    std::vector<TranscribeWord> out;
    for (const char* w : words) out.push_back({at, at + 0.3, w}), at += 0.4;
    return out;
  };
  helper.answer.report = TranscribeReport{
      {{10, "we should order more envelopes", timed(10, {"we", "should", "order", "more", "envelopes"})}}, 60, std::nullopt};
  ASSERT_EQ(pass().run({meeting, "them", 0}), PassResult::verified());
  helper.answer.report = TranscribeReport{
      {{10.1, "we should order more", timed(10.1, {"we", "should", "order", "more"})},
       {10.5, "my laptop more battery died", timed(10.5, {"my", "laptop", "more", "battery", "died"})},
       {30, "order more envelopes", timed(30, {"order", "more", "envelopes"})}},
      60, std::nullopt};
  ASSERT_EQ(pass().run({meeting, "me", 0}), PassResult::verified());
  std::vector<std::string> mine;
  for (const auto& u : store.utterances(meeting, std::nullopt, 10))
    if (u.stream == "me") mine.push_back(u.text);
  EXPECT_EQ(mine, (std::vector<std::string>{"my laptop battery died", "order more envelopes"}));
  EXPECT_NE(trace().find("echo check — 5 word(s) of the far end taken out of " + meeting + "/me/0, 1 line(s) of echo dropped"),
            std::string::npos);

  // A far end that failed for good, or never recorded, holds nothing back.
  segment("them", 1, seconds(60));
  store.setRecordingState(meeting, "them", 1, RecordingState::failedPermanent);
  segment("me", 1, seconds(60));
  EXPECT_EQ(pass().run({meeting, "me", 1}), PassResult::verified());
  segment("me", 2, seconds(60));
  EXPECT_EQ(pass().run({meeting, "me", 2}), PassResult::verified());
}

// Whether the user's lines are checked for echo is the segment's recordings' to say: the
// far end speaks at 10-12 s; on a laptop its echo comes back 60 ms late, and the line
// that is that echo goes while the user's answer once it stopped stays whole; on a
// headset (no echo path) every word heard is the user's, repeating the far end or not.
TEST_F(TranscribePassTest, TheEchoCheckRunsOnlyWhereTheRecordingsShowAnEchoPath) {
  const auto timed = [](double at, std::initializer_list<const char*> words) {
    std::vector<TranscribeWord> out;
    for (const char* w : words) out.push_back({at, at + 0.3, w}), at += 0.4;
    return out;
  };
  // A buzz of `level` over [from, to) s of a 60 s track.
  const auto buzz = [](std::vector<std::int16_t>& track, double from, double to, int level) {
    for (auto i = std::size_t(from * 16000); i < std::size_t(to * 16000); ++i)
      track[i] = std::int16_t(track[i] + (i % 2 ? level : -level));
  };
  struct Case {
    const char* name;
    bool echoPath;
    std::vector<std::string> mine;
  } cases[] = {
      {"laptop", true, {"envelopes yes"}},
      {"headset", false, {"we should order more", "envelopes yes"}},
  };
  std::int64_t n = 10;
  for (const auto& c : cases) {
    std::vector<std::int16_t> far(60 * 16000), mic(60 * 16000);
    buzz(far, 10, 12, 3000);
    if (c.echoPath) {
      for (std::size_t i = 960; i < mic.size(); ++i) mic[i] = std::int16_t(far[i - 960] / 2);
    } else {
      buzz(mic, 10.1, 11.5, 2000);  // the user, over the far end
    }
    buzz(mic, 12.3, 13, 2000);
    segment("them", n, WavCodec::encode(far));
    segment("me", n, WavCodec::encode(mic));
    helper.answer.report = TranscribeReport{
        {{10, "we should order more envelopes", timed(10, {"we", "should", "order", "more", "envelopes"})}}, 60,
        std::nullopt};
    ASSERT_EQ(pass().run({meeting, "them", n}), PassResult::verified()) << c.name;
    helper.answer.report =
        TranscribeReport{{{10.1, "we should order more", timed(10.1, {"we", "should", "order", "more"})},
                          {12.3, "envelopes yes", timed(12.3, {"envelopes", "yes"})}},
                         60, std::nullopt};
    ASSERT_EQ(pass().run({meeting, "me", n}), PassResult::verified()) << c.name;
    std::vector<std::string> mine;
    for (const auto& u : store.utterances(meeting, std::nullopt, 100))
      if (u.stream == "me" && u.at.seconds >= anchor) mine.push_back(u.text);
    EXPECT_EQ(mine, c.mine) << c.name;
    if (!c.echoPath) {
      EXPECT_NE(trace().find("echo check SKIPPED for " + meeting + "/me/" + std::to_string(n) + " — no echo path"),
                std::string::npos);
    }
    store.replaceUtterances(meeting, "me", n, std::vector<UtteranceLine>{});
    store.replaceUtterances(meeting, "them", n, std::vector<UtteranceLine>{});
    ++n;
  }
}

TEST_F(TranscribePassTest, FailuresAreCountedAndOnlyTheCapFlipAsksTheDiarizer) {
  segment("them", 0, seconds(60));
  helper.answer = {0, TranscribeReport{{{0, "partial", std::nullopt}}, 59.4, std::nullopt}};
  for (std::int64_t attempt = 1; attempt <= 4; ++attempt) {
    EXPECT_EQ(pass().run({meeting, "them", 0}), PassResult::failed(attempt));
    EXPECT_TRUE(diarizer->asked.empty());
  }
  helper.answer = {1, std::nullopt};
  EXPECT_EQ(pass().run({meeting, "them", 0}), PassResult::failed(5));
  EXPECT_EQ(state("them", 0), RecordingState::failedPermanent);
  EXPECT_EQ(diarizer->asked, std::vector<std::string>{meeting});
  EXPECT_TRUE(store.penAudio(meeting, "them", 0));  // never deleted on a failure
  EXPECT_TRUE(store.utterances(meeting, std::nullopt, 10).empty());  // nothing written from a failed report
  EXPECT_TRUE(scratchEmpty());
}

// A run stopped at its deadline leaves its progress for the next pass over the same
// audio, which hands the tool the same file; other audio gets another; the file goes
// once the lines are stored.
TEST_F(TranscribePassTest, ARunStoppedAtItsDeadlineIsContinuedByTheNextPassOverTheSameAudio) {
  segment("them", 0, seconds(60));
  segment("them", 1, seconds(60));
  helper.answer = {124, std::nullopt};  // stopped at the deadline
  EXPECT_EQ(pass().run({meeting, "them", 0}), PassResult::failed(1));
  EXPECT_EQ(pass().run({meeting, "them", 0}), PassResult::failed(2));
  EXPECT_EQ(pass().run({meeting, "them", 1}), PassResult::failed(1));
  ASSERT_EQ(helper.progress.size(), 3u);
  EXPECT_EQ(helper.progress[0], helper.progress[1]);
  EXPECT_NE(helper.progress[0], helper.progress[2]);
  EXPECT_EQ(std::filesystem::path(helper.progress[0]).parent_path(), dir / "scratch");
  EXPECT_TRUE(std::filesystem::exists(helper.progress[0]));

  helper.answer = {0, TranscribeReport{{{1.5, "hello", std::nullopt}}, 60, std::nullopt}};
  EXPECT_EQ(pass().run({meeting, "them", 0}), PassResult::verified());
  EXPECT_EQ(helper.progress.back(), helper.progress[0]);
  EXPECT_FALSE(std::filesystem::exists(helper.progress[0]));
  EXPECT_TRUE(std::filesystem::exists(helper.progress[2]));  // still owed

  const SegmentKey key{meeting, "me", 3};
  const std::string scratch = (dir / "scratch").string(), same = TranscribePass::progressFile(scratch, key, "me", seconds(2));
  struct Case {
    const char* what;
    std::string file;
    bool same;
  };
  for (const auto& c : std::vector<Case>{
           {"the same audio of the same segment", TranscribePass::progressFile(scratch, key, "me", seconds(2)), true},
           {"other audio", TranscribePass::progressFile(scratch, key, "me", seconds(2, 7)), false},
           {"the cleaned recording", TranscribePass::progressFile(scratch, key, "mic-cleaned", seconds(2)), false},
           {"another segment", TranscribePass::progressFile(scratch, {meeting, "me", 4}, "me", seconds(2)), false},
           {"another meeting", TranscribePass::progressFile(scratch, {"meeting:zoom:43", "me", 3}, "me", seconds(2)),
            false},
       })
    EXPECT_EQ(c.file == same, c.same) << c.what;
}

TEST_F(TranscribePassTest, ModelNotReadyLeavesTheSegmentRecordedAtNoCost) {
  segment("me", 0, seconds(60));
  helper.answer = {2, TranscribeReport{{}, 60, std::nullopt}};
  EXPECT_EQ(pass().run({meeting, "me", 0}), PassResult::retryNoOp());
  EXPECT_EQ(*store.recording(meeting, "me", 0), (RecordingRow{RecordingState::recorded, anchor, 5, 0}));
  EXPECT_TRUE(scratchEmpty());
}

TEST_F(TranscribePassTest, AnEmptyReportReplacesEarlierLines) {
  segment("them", 0, seconds(60));
  store.replaceUtterances(meeting, "them", 0, std::vector<UtteranceLine>{{"stale", std::nullopt, Instant(anchor)}});
  EXPECT_EQ(pass().run({meeting, "them", 0}), PassResult::verified());
  EXPECT_TRUE(store.utterances(meeting, std::nullopt, 10).empty());
}

TEST_F(TranscribePassTest, AScratchFolderThatCannotBeWrittenCountsAFailure) {
  segment("me", 0, seconds(60));
  TranscribePass broken(store, helper, [] { return std::nullopt; }, (dir / "missing").string(), diarizer, 600, true);
  EXPECT_EQ(broken.run({meeting, "me", 0}), PassResult::failed(1));
  EXPECT_EQ(helper.calls, 0);
  EXPECT_NE(trace().find("pen WAV write failed for " + meeting + "/me/0"), std::string::npos);
}

}  // namespace
}  // namespace quorvan::engine
