#include "QuorvanEngineLive/MeetingRecorder.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/Transcribe/Wav.h"
#include "QuorvanEngineLiveTests/MeetingAudioFakes.h"

namespace quorvan::live {
namespace {

using engine::AECCaptureMode;
using namespace meetingfakes;
using Outcome = MeetingRecorder::StartOutcome;
// Audio is cleaned in 10 ms frames: a capture's unfinished last frame (under 10 ms) is
// all a rebuild or a stop leaves unwritten.
constexpr long frame = 160;

struct RecorderRig {
  std::shared_ptr<engine::InMemoryDataStore> data = std::make_shared<engine::InMemoryDataStore>();
  std::shared_ptr<engine::TranscribeQueue> queue = std::make_shared<engine::TranscribeQueue>(30, 10);
  std::shared_ptr<Tree> tree = std::make_shared<Tree>();
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::shared_ptr<Auth> auth = std::make_shared<Auth>();
  std::shared_ptr<Clock> clock = std::make_shared<Clock>();
  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
  double now = 1000;
  std::shared_ptr<MeetingRecorder> rec = MeetingRecorder::make(
      {data, queue, tree, gate, auth, clock, source, std::make_shared<InlineLane>(),
       [] { return std::make_shared<engine::PassThroughEchoCanceller>(); }, [this] { return now; }});

  // Samples banked for one stream's segment; -1 when nothing was banked.
  long samples(const std::string& stream, std::int64_t segment) {
    auto bytes = data->penAudio("meeting:zoom:1", stream, segment);
    if (!bytes) return -1;
    return long(bytes->size() - engine::Wav::headerBytes) / 2;
  }
  long total(const std::string& stream) {
    long sum = 0;
    for (std::int64_t s = 0; s < 20; ++s) sum += std::max(0L, samples(stream, s));
    return sum;
  }
};

TEST(MeetingRecorder, DecidesWhatToRecordFromTheSwitchTheFolderAndTheGrants) {
  using K = MeetingRecorder::StartDecision::Kind;
  struct Case {
    bool master, work, mic, system, pids;
    K kind;
  };
  for (const auto& c : std::vector<Case>{{false, true, true, true, true, K::refuse},
                                         {true, false, true, true, true, K::refuse},
                                         {true, true, false, true, true, K::refuse},
                                         {true, true, true, false, true, K::micOnly},
                                         {true, true, true, true, false, K::micOnly},
                                         {true, true, true, true, true, K::sharedClock}}) {
    EXPECT_EQ(MeetingRecorder::decideStart(c.master, c.work, c.mic, c.system, c.pids).kind, c.kind);
  }
}

TEST(MeetingRecorder, TheSwitchOffRecordsAndWritesNothing) {
  RecorderRig r;
  r.gate->on = false;
  EXPECT_EQ(r.rec->start("meeting:zoom:1"), Outcome::refusedSteady);
  EXPECT_EQ(r.source->starts, 0);
  EXPECT_FALSE(r.rec->isRecording());
  EXPECT_TRUE(r.data->recordingStates("meeting:zoom:1").empty());
}

TEST(MeetingRecorder, RollsSixtySecondSegmentsAndBanksEveryStreamAtStop) {
  RecorderRig r;
  ASSERT_EQ(r.rec->start("meeting:zoom:1"), Outcome::started);
  EXPECT_EQ(r.rec->captureMode(), AECCaptureMode::sharedClock);
  EXPECT_EQ(r.source->lastPids, std::vector<std::int32_t>{4242});
  for (int s = 1; s <= 90; ++s) {
    r.source->second();
    r.now += 1;
    r.rec->tick(r.now);
  }
  r.rec->stop();
  EXPECT_EQ(r.samples("me", 0), 60 * 16000 - frame);
  EXPECT_EQ(r.samples("them", 0), 60 * 16000 - frame);
  EXPECT_EQ(r.samples("mic-cleaned", 0), 60 * 16000 - frame);
  EXPECT_EQ(r.total("me"), 90 * 16000 - frame) << "only the unfinished last frame is not written";
  EXPECT_EQ(r.total("them"), 90 * 16000 - frame);
  EXPECT_EQ(r.queue->count(), 4) << "me and them of both segments wait for transcription, the companion does not";
  EXPECT_TRUE(r.data->meetingDepth("meeting:zoom:1").has_value());
  EXPECT_EQ(r.data->lastSegment("meeting:zoom:1"), 1);
}

// Device changes mid-call: each cuts a segment and rebuilds the capture; what was
// recorded before is banked, and the recording goes on after it.
TEST(MeetingRecorder, DeviceChangesAndSleepCutASegmentAndLoseNothing) {
  struct Case {
    const char* name;
    void (MeetingRecorder::*hook)();
  };
  for (const auto& c : std::vector<Case>{{"default source switched", &MeetingRecorder::onInputDeviceChange},
                                         {"output switched", &MeetingRecorder::onOutputDeviceChange},
                                         {"sleep and wake", &MeetingRecorder::onSleepWake}}) {
    SCOPED_TRACE(c.name);
    RecorderRig r;
    r.rec->start("meeting:zoom:1");
    for (int i = 0; i < 10; ++i) r.source->second();
    ((*r.rec).*c.hook)();
    EXPECT_EQ(r.source->starts, 2);
    EXPECT_EQ(r.rec->currentSegment(), 1);
    EXPECT_EQ(r.samples("me", 0), 10 * 16000 - frame);
    for (int i = 0; i < 5; ++i) r.source->second();
    r.rec->stop();
    EXPECT_EQ(r.total("me"), 15 * 16000 - 2 * frame);
    EXPECT_EQ(r.total("them"), 15 * 16000 - 2 * frame);
  }
}

TEST(MeetingRecorder, AMonitorThatCannotComeBackDropsToTheMicrophoneAndADeadDeviceIsRetried) {
  RecorderRig r;
  r.rec->start("meeting:zoom:1");
  for (int i = 0; i < 3; ++i) r.source->second();
  // The far end cannot be rebuilt: the microphone goes on alone.
  r.source->failShared = true;
  r.rec->onOutputDeviceChange();
  EXPECT_EQ(r.rec->captureMode(), AECCaptureMode::micOnly);
  r.source->second();
  // Now no microphone either: the capture is down and nothing is cut while it is.
  r.source->failMic = true;
  r.rec->onInputDeviceChange();
  EXPECT_FALSE(r.source->running);
  const auto downAt = r.rec->currentSegment();
  r.rec->onSleepWake();
  EXPECT_EQ(r.rec->currentSegment(), downAt);
  // The device comes back: the standing retry (2 s later) opens the current segment.
  r.source->failMic = false;
  r.now += 2.5;
  r.rec->tick(r.now);
  EXPECT_TRUE(r.source->running);
  r.source->second();
  r.rec->stop();
  EXPECT_EQ(r.samples("them", 0), 3 * 16000 - frame);
  EXPECT_EQ(r.total("me"), 5 * 16000 - 3 * frame);
  EXPECT_EQ(r.samples("me", downAt), 16000 - frame);
}

// The far end's monitor gone mid-call: the microphone goes on alone, and the far end
// is taken in again (from a fresh segment) once the app's sound can be monitored.
TEST(MeetingRecorder, AFarEndLostMidCallIsAdoptedAgainWhenItComesBack) {
  RecorderRig r;
  r.rec->start("meeting:zoom:1");
  r.source->second();
  r.source->failShared = true;
  r.rec->onOutputDeviceChange();
  ASSERT_EQ(r.rec->captureMode(), AECCaptureMode::micOnly);
  EXPECT_TRUE(r.rec->isAdoptionArmed());
  r.source->second();
  r.source->failShared = false;
  for (int i = 0; i < 6 && r.rec->captureMode() == AECCaptureMode::micOnly; ++i) {
    r.now += 1;
    r.rec->tick(r.now);
  }
  EXPECT_EQ(r.rec->captureMode(), AECCaptureMode::sharedClock);
  r.source->second();
  r.rec->stop();
  EXPECT_EQ(r.samples("them", 0), 16000 - frame);
  EXPECT_EQ(r.samples("them", 1), -1) << "no far end while it was gone";
  EXPECT_EQ(r.samples("them", 2), 16000 - frame);
  EXPECT_EQ(r.total("me"), 3 * 16000 - 3 * frame) << "the microphone was recorded throughout";
}

TEST(MeetingRecorder, WhileMutedNoMicrophoneAudioIsWrittenAndTheFarEndGoesOn) {
  RecorderRig r;
  r.rec->start("meeting:zoom:1");
  r.source->second();
  r.rec->setMeMuted(true);
  for (int i = 0; i < 4; ++i) r.source->second();
  r.rec->setMeMuted(false);  // a proven capture: a kept-device cut
  EXPECT_EQ(r.source->starts, 1);
  r.source->second();
  r.rec->stop();
  EXPECT_EQ(r.samples("me", 0), 16000 - frame);
  EXPECT_EQ(r.samples("them", 0), 5 * 16000 - frame);
  EXPECT_EQ(r.samples("me", 1), 16000 - frame);
}

TEST(MeetingRecorder, AMicOnlyStartAdoptsTheFarEndWhenTheAppsProcessesAppear) {
  RecorderRig r;
  r.tree->ids.clear();
  r.rec->start("meeting:zoom:1");
  EXPECT_EQ(r.rec->captureMode(), AECCaptureMode::micOnly);
  EXPECT_TRUE(r.rec->isAdoptionArmed());
  r.source->second();
  r.tree->ids = {77};
  for (int i = 0; i < 6; ++i) {
    r.now += 1;
    r.rec->tick(r.now);
  }
  EXPECT_EQ(r.rec->captureMode(), AECCaptureMode::sharedClock);
  EXPECT_EQ(r.source->lastPids, std::vector<std::int32_t>{77});
  r.source->second();
  r.rec->stop();
  EXPECT_EQ(r.samples("me", 0), 16000 - frame);
  EXPECT_EQ(r.samples("them", 1), 16000 - frame);
}

}  // namespace
}  // namespace quorvan::live
