#include "QuorvanEngineLive/TranscribeLane.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "QuorvanEngine/Capture/Cadence.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/MeetingPlatform/MeetingPlatformRegistry.h"
#include "QuorvanEngine/Moment/Sequence.h"
#include "Fixtures/AgentLines.h"
#include "QuorvanEngineLiveTests/MeetingAudioFakes.h"

namespace quorvan::live {
namespace {

using namespace meetingfakes;
using K = TranscribeLane::Transition::Kind;

TEST(TranscribeLane, TransitionsFollowTheLatchedAndTheCurrentMeeting) {
  struct Case {
    std::optional<std::string> latched, current;
    TranscribeLane::Transition expected;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, std::nullopt, {K::idle, ""}},
                                         {std::nullopt, "meeting:zoom:a", {K::started, "meeting:zoom:a"}},
                                         {"meeting:zoom:a", std::nullopt, {K::ended, ""}},
                                         {"meeting:zoom:a", "meeting:zoom:a", {K::idle, ""}},
                                         {"meeting:zoom:a", "meeting:zoom:b", {K::rejoined, "meeting:zoom:b"}}}) {
    EXPECT_EQ(TranscribeLane::transition(c.latched, c.current), c.expected);
  }
  EXPECT_EQ(TranscribeLane::latch("k", MeetingRecorder::StartOutcome::refusedTransient), std::nullopt);
  EXPECT_EQ(TranscribeLane::latch("k", MeetingRecorder::StartOutcome::refusedSteady), "k");
}

struct LaneRig {
  std::shared_ptr<engine::InMemoryDataStore> data = std::make_shared<engine::InMemoryDataStore>();
  std::shared_ptr<engine::MeetingBox> box = std::make_shared<engine::MeetingBox>();
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::shared_ptr<engine::CaptureSwitch> pause = std::make_shared<engine::CaptureSwitch>(false, 0);
  std::shared_ptr<engine::TranscribeQueue> queue = std::make_shared<engine::TranscribeQueue>(30, 10);
  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
  MeetingAudioSignals signals;
  struct Mute final : engine::MuteReader {
    std::optional<bool> state;
    std::optional<bool> muted(const std::string&) override { return state; }
  };
  std::shared_ptr<Mute> mute = std::make_shared<Mute>();
  std::shared_ptr<TranscribeLane> lane;

  explicit LaneRig(std::function<std::optional<std::int32_t>(const std::string&)> appPid = nullptr,
                   double muteEvery = 3600) {
    LiveMeetingAudio audio;
    audio.meetingAppPid = std::move(appPid);
    audio.capture = source;
    audio.makeCanceller = [] { return std::make_shared<engine::PassThroughEchoCanceller>(); };
    audio.tree = std::make_shared<Tree>();
    audio.authorization = std::make_shared<Auth>();
    audio.clock = std::make_shared<Clock>();
    audio.watch = [this](MeetingAudioSignals s) { signals = std::move(s); };
    audio.unwatch = [] {};
    audio.muteReader = mute;
    TranscribeLane::Parts parts;
    parts.data = data;
    parts.reader = data.get();
    parts.meetingBox = box;
    parts.gate = gate;
    parts.pause = pause;
    parts.queue = queue;
    lane = TranscribeLane::make(std::move(parts), std::move(audio));
    // Timers far off: the test drives the steps itself (unless it runs the poll).
    lane->start(3600, muteEvery);
  }
  ~LaneRig() { lane->stop(); }
  long banked(const std::string& stream, std::int64_t segment) {
    auto b = data->penAudio("meeting:zoom:call1", stream, segment);
    return b ? long(b->size()) - 44 : -1;
  }
};

// Each recorded meeting gets its badge lane: the reader of the meeting's app is made and
// scanned when recording starts, and its open badge is closed in the store when it ends.
TEST(TranscribeLane, EachRecordedMeetingWatchesItsAppsSpeakerBadge) {
  struct Reader final : engine::BadgeReader {
    std::atomic<int> rescans{0};
    int rescan() override { return ++rescans, 2; }
    engine::BadgeBeat beat() override { return {"Ana Lima", engine::BadgeBeat::Health::ok, 2}; }
  };
  struct Platform final : engine::MeetingPlatform {
    std::shared_ptr<Reader> reader = std::make_shared<Reader>();
    std::string id() const override { return "badgelanetest"; }
    std::shared_ptr<engine::BadgeReader> makeBadgeReader(std::int32_t pid) const override {
      return pid == 4242 ? reader : nullptr;
    }
  };
  auto platform = std::make_shared<Platform>();
  engine::MeetingPlatformRegistry::shared().registerPlatform(platform);
  std::vector<std::string> asked;
  std::mutex askedLock;
  LaneRig r([&](const std::string& meeting) -> std::optional<std::int32_t> {
    std::lock_guard g(askedLock);
    asked.push_back(meeting);
    return 4242;
  });
  r.box->update(engine::Sequence::meeting("badgelanetest", "call1"));
  r.lane->tickNow();
  ASSERT_EQ(r.lane->latched(), "meeting:badgelanetest:call1");
  r.lane->stop();
  std::lock_guard g(askedLock);
  EXPECT_EQ(asked, std::vector<std::string>{"meeting:badgelanetest:call1"});
  EXPECT_EQ(platform->reader->rescans.load(), 1);
}

TEST(TranscribeLane, AMeetingInTheBoxIsRecordedUntilItEnds) {
  LaneRig r;
  r.lane->tickNow();
  EXPECT_FALSE(r.lane->recorder()->isRecording());
  r.box->update(engine::Sequence::meeting("zoom", "call1"));
  r.lane->tickNow();
  EXPECT_EQ(r.lane->latched(), "meeting:zoom:call1");
  ASSERT_TRUE(r.source->running);
  r.source->second();
  r.box->update(std::nullopt);
  r.lane->tickNow();
  EXPECT_FALSE(r.lane->recorder()->isRecording());
  EXPECT_FALSE(r.lane->latched());
  EXPECT_GT(r.banked("me", 0), 0);
  EXPECT_GT(r.banked("them", 0), 0);
}

// A call in the box starts recording on the one-second poll, without waiting for the
// five-second tick; with no call, or with the pause or meeting-audio switch set, the
// poll starts nothing.
TEST(TranscribeLane, TheOneSecondPollStartsACallInTheBox) {
  struct Case {
    const char* name;
    bool call, paused, audioOff;
    bool records;
  };
  const Case cases[] = {
      {"a call in the box", true, false, false, true},
      {"no call", false, false, false, false},
      {"a call while paused", true, true, false, false},
      {"a call with meeting audio off", true, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LaneRig r;
    if (c.paused) r.pause->pause();
    if (c.audioOff) r.gate->on = false;
    if (c.call) r.box->update(engine::Sequence::meeting("zoom", "call1"));
    r.lane->pollNow(0);
    EXPECT_EQ(r.source->running, c.records);
    EXPECT_EQ(r.lane->latched().has_value(), c.records);
  }
}

// The pause switch and the meeting-audio switch: the one-second poll stops the
// recording, nothing is captured while either is set, and recording resumes on a
// fresh segment once it clears.
TEST(TranscribeLane, ThePauseAndMeetingAudioSwitchesStopRecordingWithinOnePoll) {
  struct Case {
    const char* name;
    std::function<void(LaneRig&, bool)> set;
  };
  const std::vector<Case> cases = {
      {"pause switch", [](LaneRig& r, bool on) { on ? r.pause->pause() : r.pause->resume(0); }},
      {"meeting-audio switch", [](LaneRig& r, bool on) { r.gate->on = !on; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LaneRig r;
    r.box->update(engine::Sequence::meeting("zoom", "call1"));
    r.lane->tickNow();
    r.source->second();
    c.set(r, true);
    r.lane->pollNow(0);
    EXPECT_FALSE(r.source->running) << "the capture is stopped: no audio reaches the store while off";
    EXPECT_FALSE(r.lane->recorder()->isRecording());
    const long before = r.banked("me", 0);
    EXPECT_GT(before, 0) << "what was recorded before is kept";
    r.lane->tickNow();
    EXPECT_FALSE(r.source->running) << "a tick while off does not start again";
    c.set(r, false);
    r.lane->tickNow();
    EXPECT_TRUE(r.source->running);
    EXPECT_EQ(r.lane->recorder()->currentSegment(), 1) << "after the switch, a fresh segment";
    EXPECT_EQ(r.banked("me", 0), before);
  }
}

TEST(TranscribeLane, TheUsersMuteInTheAppIsHonouredAndAnUnreadableOneFallsBackToRecording) {
  LaneRig r;
  r.box->update(engine::Sequence::meeting("zoom", "call1"));
  r.lane->tickNow();
  r.mute->state = true;
  r.lane->pollNow(100);
  EXPECT_TRUE(r.lane->recorder()->isMeMuted());
  r.mute->state = std::nullopt;
  r.lane->pollNow(101);
  EXPECT_TRUE(r.lane->recorder()->isMeMuted()) << "held through the grace";
  r.source->second();  // the capture is proven live before the unmute
  r.lane->pollNow(112);
  EXPECT_FALSE(r.lane->recorder()->isMeMuted()) << "past the grace, recording again";
}

// The one-second poll asks nothing while there is no meeting to follow, and the box's
// change wakes it: a call that appears is recorded at once (the five-second tick never
// runs here), the poll goes on through the call (the mute and the pause are followed),
// and rests again once the call has ended.
TEST(TranscribeLane, TheOneSecondPollRestsWithoutAMeetingAndTheBoxWakesIt) {
  using quorvan::testing::eventually;
  LaneRig r(nullptr, 0.02);
  ASSERT_TRUE(eventually([&] { return r.lane->mutePollQuiet(); })) << "no meeting: the poll rests";

  r.box->update(engine::Sequence::meeting("zoom", "call1"));
  ASSERT_TRUE(eventually([&] { return r.lane->recorder()->isRecording(); })) << "the box's call woke the poll";
  EXPECT_EQ(r.lane->latched(), "meeting:zoom:call1");
  r.mute->state = true;
  EXPECT_TRUE(eventually([&] { return r.lane->recorder()->isMeMuted(); })) << "the poll goes on through the call";
  r.pause->pause();
  EXPECT_TRUE(eventually([&] { return !r.lane->recorder()->isRecording(); })) << "the pause stops it within a poll";
  EXPECT_FALSE(r.lane->mutePollQuiet()) << "a call on screen while paused is still followed";
  r.pause->resume(0);
  EXPECT_TRUE(eventually([&] { return r.lane->recorder()->isRecording(); })) << "resumed, the poll starts it again";

  r.box->update(std::nullopt);
  r.lane->tickNow();  // the tick ends a call the box no longer shows
  EXPECT_FALSE(r.lane->latched());
  EXPECT_TRUE(eventually([&] { return r.lane->mutePollQuiet(); })) << "the call over, the poll rests again";
  r.box->update(engine::Sequence::meeting("zoom", "call2"));
  EXPECT_TRUE(eventually([&] { return r.lane->latched() == std::optional<std::string>("meeting:zoom:call2"); }));
}

TEST(TranscribeLane, SleepAndDeviceSignalsRebuildTheCaptureOnTheLane) {
  LaneRig r;
  r.box->update(engine::Sequence::meeting("zoom", "call1"));
  r.lane->tickNow();
  r.source->second();
  ASSERT_TRUE(r.signals.sleepOrWake);
  r.signals.sleepOrWake();
  r.lane->tickNow();  // runs after the posted restart
  EXPECT_EQ(r.source->starts, 2);
  EXPECT_EQ(r.lane->recorder()->currentSegment(), 1);
  r.source->second();
  r.signals.inputChanged();
  r.signals.captureLost("the microphone stream ended");
  r.lane->tickNow();
  EXPECT_EQ(r.source->starts, 4);
  EXPECT_GT(r.banked("me", 0), 0);
  EXPECT_GT(r.banked("me", 1), 0);
}

TEST(TranscribeLane, SegmentsLeftPendingByAnEarlierRunAreQueuedAgain) {
  auto data = std::make_shared<engine::InMemoryDataStore>();
  data->startSegment("meeting:zoom:old", "me", 0, 1000, 10);
  data->startSegment("meeting:zoom:old", "them", 0, 1000, 10);
  LiveMeetingAudio audio;
  audio.capture = std::make_shared<FakeSource>();
  audio.authorization = std::make_shared<Auth>();
  audio.clock = std::make_shared<Clock>();
  TranscribeLane::Parts parts;
  parts.data = data;
  parts.reader = data.get();
  parts.meetingBox = std::make_shared<engine::MeetingBox>();
  parts.gate = std::make_shared<Gate>();
  parts.queue = std::make_shared<engine::TranscribeQueue>(30, 10);
  auto lane = TranscribeLane::make(parts, std::move(audio));
  EXPECT_EQ(parts.queue->count(), 2);
  lane->stop();
}

}  // namespace
}  // namespace quorvan::live
