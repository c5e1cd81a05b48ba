#include <gtest/gtest.h>

#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/Transcribe/RecordingReaper.h"
#include "QuorvanEngine/Transcribe/ReelThinner.h"
#include "QuorvanEngine/Transcribe/WavCodec.h"

namespace quorvan::engine {
namespace {

class FakeDiarizer final : public Diarizer {
 public:
  std::vector<std::string> asked;
  void diarizeIfComplete(const std::string& m) override { asked.push_back(m); }
};

std::vector<Instant> at(std::vector<double> v) {
  std::vector<Instant> out;
  for (double d : v) out.emplace_back(d);
  return out;
}

TEST(TranscribeReaper, RetiresOnlyStaleAudiolessRecordingsOutsideTheLiveMeeting) {
  InMemoryDataStore store;
  const double now = 10'000;
  store.startSegment("old", "me", 0, now - 3601, 0);    // reaped
  store.startSegment("old", "them", 0, now - 5000, 0);  // reaped
  store.startSegment("old", "me", 1, now - 3600, 0);    // exactly an hour: kept
  store.startSegment("sealed", "me", 0, now - 9000, 0);
  store.putPenAudio("sealed", "me", 0, WavCodec::encode({1, 2}));
  store.startSegment("live", "me", 0, now - 9000, 0);
  store.startSegment("retry", "me", 0, now - 9000, 0);
  store.markSegmentFailed("retry", "me", 0);
  auto diarizer = std::make_shared<FakeDiarizer>();
  RecordingReaper reaper(store, store, diarizer);
  const auto reaped = reaper.sweep(now, [] { return std::optional<std::string>("live"); }, 1000);
  EXPECT_EQ(reaped, (std::vector<SegmentKey>{{"old", "them", 0}, {"old", "me", 0}}));
  EXPECT_EQ(store.recording("old", "me", 0)->state, RecordingState::failedPermanent);
  EXPECT_EQ(store.recording("old", "me", 1)->state, RecordingState::recorded);
  EXPECT_EQ(store.recording("sealed", "me", 0)->state, RecordingState::recorded);
  EXPECT_EQ(store.recording("live", "me", 0)->state, RecordingState::recorded);
  EXPECT_EQ(store.recording("retry", "me", 0)->state, RecordingState::failed);
  EXPECT_EQ(diarizer->asked, std::vector<std::string>{"old"});  // once per meeting

  RecordingReaper bare(store, store, nullptr);
  EXPECT_EQ(bare.sweep(now + 1, {}, 1000).size(), 2u);  // old/me/1 and live/me/0 now
}

TEST(TranscribeReelThinner, VictimsAndCompleteness) {
  EXPECT_EQ(ReelThinner::victims(at({0, 1, 2, 3, 4}), 2), at({1, 3}));
  EXPECT_EQ(ReelThinner::victims(at({0, 1.9, 2.0, 3.9}), 2), at({1.9, 3.9}));
  EXPECT_EQ(ReelThinner::victims(at({3, 0, 4, 2, 1}), 2), at({1, 3}));
  EXPECT_EQ(ReelThinner::victims(at({0, 2, 4}), 2), at({}));

  InMemoryDataStore store;
  store.startSegment("m", "me", 0, 0, 0);
  for (double t : {0.0, 1.0, 2.0, 3.0}) store.putReelFrame("m", Bytes{1}, Instant(t));
  ReelThinner thinner(store, 2);
  EXPECT_EQ(thinner.thinIfComplete("m"), 0);  // still recorded
  store.setRecordingState("m", "me", 0, RecordingState::failedPermanent);
  EXPECT_EQ(thinner.thinIfComplete("m"), 0);  // closed, not complete
  store.startSegment("m", "them", 0, 0, 0);
  store.setRecordingState("m", "them", 0, RecordingState::verified);
  EXPECT_EQ(thinner.thinIfComplete("m"), 2);
  EXPECT_EQ(store.reelFrameInstants("m"), at({0, 2}));
  EXPECT_EQ(thinner.thinIfComplete("m"), 0);
}

}  // namespace
}  // namespace quorvan::engine
