// The daemon's transcription and diarization passes over the real tools: a far-end
// segment written by the engine is transcribed by quorvan-transcribe, the meeting is
// then diarized by quorvan-diarize, and its stored lines come back with voices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "Fixtures/TempDir.h"
#include "Platforms/Linux/TranscribeLinux/LiveMeetingDiarizer.h"
#include "Platforms/Linux/TranscribeLinux/LiveTranscribeHelper.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/Transcribe/DiarizePass.h"
#include "QuorvanEngine/Transcribe/TranscribePass.h"
#include "QuorvanEngine/Transcribe/WavCodec.h"
#include "SpeechHarness.h"

namespace quorvan::speech {
namespace {

using namespace quorvan::engine;

TEST(DaemonPasses, AFarEndSegmentIsTranscribedAndDiarizedByTheRealTools) {
  quorvan::testing::TempDir dir;
  std::vector<std::int16_t> audio(8000, 0);
  const std::pair<const char*, const char*> turns[] = {
      {"slt", "Good morning everyone. Let us look at the budget for the new project today."},
      {"rms", "Thanks. I think the budget is fine but we need more time for testing."},
      {"slt", "Good point. Let us move the deadline by one week and prepare the notes."},
      {"rms", "That works for me. I will send the invitation this afternoon to everyone."},
  };
  for (const auto& [voice, text] : turns) {
    const auto s = testing::speak(voice, text, dir.path());
    if (!s) GTEST_SKIP() << "flite is not installed (scripts/install-deps installs it)";
    audio.insert(audio.end(), s->begin(), s->end());
    audio.insert(audio.end(), 16000, 0);
  }
  const std::string meeting = "meeting:zoom:77";
  constexpr double T = 1'700'000'000;
  InMemoryDataStore store;
  store.startSegment(meeting, "them", 0, T, 0);
  store.putPenAudio(meeting, "them", 0, WavCodec::encode(audio));
  std::filesystem::create_directory(dir / "scratch");
  const std::string scratch = (dir / "scratch").string();

  platform::LiveTranscribeHelper helper(testing::transcribeTool());
  auto worker = std::make_shared<platform::LiveMeetingDiarizer>(store, testing::diarizeTool(), scratch, true, 5,
                                                                testing::modelsIn(dir.path()));
  auto diarize = std::make_shared<DiarizePass>(store, worker, 600, std::shared_ptr<const MeetingRosterSource>(),
                                               StoreWriteHop::inlineHop());
  TranscribePass pass(store, helper, [] { return std::optional<std::string>("Ada"); }, scratch, diarize, 600, true);
  EXPECT_EQ(pass.run({meeting, "them", 0}), PassResult::verified());

  const auto rows = store.themBucketRows(meeting);
  ASSERT_GE(rows.size(), 4u);
  std::set<std::string> voices;
  for (const auto& row : rows) {
    ASSERT_TRUE(row.bucket) << row.text;
    voices.insert(*row.bucket);
  }
  EXPECT_EQ(voices.size(), 2u);
  EXPECT_TRUE(store.diarizeDone(meeting));
  EXPECT_TRUE(std::filesystem::is_empty(scratch));
}

// A run the tool cannot complete (here its segmentation model is damaged) is a failed
// attempt: the meeting stays undone and its far-end audio stays.
TEST(DaemonPasses, AFailedDiarizationKeepsTheFarEndAudio) {
  quorvan::testing::TempDir dir;
  const std::string meeting = "meeting:zoom:78";
  InMemoryDataStore store;
  store.startSegment(meeting, "them", 0, 1'700'000'000, 0);
  store.putPenAudio(meeting, "them", 0, WavCodec::encode(std::vector<std::int16_t>(16000 * 2, 300)));
  store.setRecordingState(meeting, "them", 0, RecordingState::verified);
  const auto models = testing::modelsIn(dir.path());
  quorvan::testing::writeFile(std::filesystem::path(models) / "segmentation.json", R"({"backend": "coreml"})");
  std::filesystem::create_directory(dir / "scratch");
  auto worker = std::make_shared<platform::LiveMeetingDiarizer>(store, testing::diarizeTool(),
                                                                (dir / "scratch").string(), true, 5, models);
  DiarizePass(store, worker, 600, std::shared_ptr<const MeetingRosterSource>(), StoreWriteHop::inlineHop()).run(meeting);
  EXPECT_FALSE(store.diarizeDone(meeting));
  EXPECT_TRUE(store.penAudio(meeting, "them", 0));
}

// The user's segment of a call whose capture was starved of CPU: for the far end's
// first two turns its blocks came late, so its recording there runs 0.45 s behind the
// echo it made, and the canceller, its reference late, left the second turn's echo in
// the cleaned microphone 10 dB down, in the snatches the residual gate let through
// (the recogniser hears "you should more okay" there). The echo check over the real recogniser's lines
// leaves no line of that echo as the user's, and keeps the user's own lines, said in a
// pause and over the far end.
TEST(DaemonPasses, TheFarEndsEchoIsNoUserLineWhereTheCaptureRanBehind) {
  quorvan::testing::TempDir dir;
  const std::string meeting = "meeting:zoom:79";
  constexpr double T = 1'700'000'000;
  const auto voice = [&](const char* who, const char* text) -> std::vector<float> {
    const auto s = testing::speak(who, text, dir.path());
    if (!s) return {};
    double sum = 0;
    std::size_t n = 0;
    for (auto x : *s)
      if (std::abs(int(x)) > 33) sum += double(x) * double(x), ++n;
    const double g = n == 0 ? 0 : std::pow(10.0, -22.0 / 20) / (std::sqrt(sum / double(n)) / 32768);
    std::vector<float> out;
    for (auto x : *s) out.push_back(float(double(x) / 32768 * g));
    return out;
  };
  const auto f1 = voice("kal16", "The budget review moves to thursday afternoon.");
  const auto f2 = voice("awb", "We should order more envelopes and stamps.");
  const auto over = voice("rms", "My laptop battery died during lunch, and I need more power.");
  const auto pause = voice("slt", "Thanks, we will bring the printer numbers to you.");
  if (f1.empty() || f2.empty() || over.empty() || pause.empty())
    GTEST_SKIP() << "flite is not installed (scripts/install-deps installs it)";
  std::vector<float> far(16000 * 45), mic(far.size()), cleaned(far.size());
  const auto put = [](std::vector<float>& track, const std::vector<float>& v, double at, double gainDb) {
    const auto first = std::size_t(at * 16000);
    const double g = std::pow(10.0, gainDb / 20);
    for (std::size_t i = 0; i < v.size() && first + i < track.size(); ++i) track[first + i] += float(g * v[i]);
  };
  const double delay = 0.06, late = 0.45, echoDb = 6;
  // The far end at 1, 11, 21 and 31 s; its echo 6 dB louder at the microphone.
  const std::pair<const std::vector<float>*, double> turns[] = {{&f1, 1}, {&f2, 11}, {&f1, 21}, {&f2, 31}};
  for (const auto& [v, at] : turns) {
    put(far, *v, at < 20 ? at + late : at, 0);
    put(mic, *v, at + delay, echoDb);
  }
  // What the residual gate let through of that echo: a quarter second in every 0.6 s.
  {
    std::vector<float> residue(far.size());
    put(residue, f2, 11 + delay, echoDb - 10);
    for (std::size_t i = 0; i < residue.size(); ++i)
      if (i % 9600 < 4000) cleaned[i] += residue[i];
  }
  for (auto* track : {&mic, &cleaned}) {
    put(*track, over, 1.8, 0);
    put(*track, pause, 6, 0);
  }
  const auto pcm = [](const std::vector<float>& v) {
    std::vector<std::int16_t> out;
    for (float x : v) out.push_back(std::int16_t(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767)));
    return WavCodec::encode(out);
  };
  InMemoryDataStore store;
  store.startSegment(meeting, "them", 0, T, 0);
  store.putPenAudio(meeting, "them", 0, pcm(far));
  store.startSegment(meeting, "me", 0, T, 0);
  store.putPenAudio(meeting, "me", 0, pcm(mic));
  store.startSegment(meeting, "mic-cleaned", 0, T, 0);
  store.putPenAudio(meeting, "mic-cleaned", 0, pcm(cleaned));
  std::filesystem::create_directory(dir / "scratch");
  platform::LiveTranscribeHelper helper(testing::transcribeTool());
  TranscribePass pass(store, helper, [] { return std::optional<std::string>("Ada"); }, (dir / "scratch").string(),
                      nullptr, 600, false);
  ASSERT_EQ(pass.run({meeting, "them", 0}), PassResult::verified());
  ASSERT_EQ(pass.run({meeting, "me", 0}), PassResult::verified());

  const std::set<std::string> userWords = {"thanks", "we", "will", "bring", "the", "printer", "numbers", "to",
                                           "you", "my", "laptop", "battery", "died", "during", "lunch", "and",
                                           "i", "need", "more", "power"};
  const std::set<std::string> farOnly = {"budget", "review", "moves", "thursday", "afternoon", "should",
                                         "order", "envelopes", "stamps"};
  std::string heard;
  for (const auto& u : store.utterances(meeting, std::nullopt, 100)) {
    if (u.stream != "me") continue;
    bool own = false;
    for (const auto& w : testing::normalizedWords(u.text)) {
      own = own || userWords.count(w) != 0;
      EXPECT_EQ(farOnly.count(w), 0u) << "a far-end word in the user's line \"" << u.text << "\"";
    }
    EXPECT_TRUE(own) << "a user line holding none of the user's words: \"" << u.text << "\"";
    heard += u.text + " ";
  }
  // The user's words, in the pause and over the far end.
  EXPECT_NE(heard.find("printer"), std::string::npos) << heard;
  const auto overWords = testing::normalizedWords(heard);
  EXPECT_TRUE(std::any_of(overWords.begin(), overWords.end(), [](const std::string& w) {
    return w == "laptop" || w == "battery" || w == "lunch" || w == "power";
  })) << heard;
}

}  // namespace
}  // namespace quorvan::speech
