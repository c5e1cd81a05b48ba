// The daemon's transcription and diarization passes over the real tools: a far-end
// segment written by the engine is transcribed by quorvan-transcribe, the meeting is
// then diarized by quorvan-diarize, and its stored lines come back with voices.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quorvan::speech
