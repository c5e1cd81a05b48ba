#include <gtest/gtest.h>

#include "QuorvanEngine/Capture/CaptureLoop.h"
#include "QuorvanEngine/Capture/MeetingReel.h"
#include "QuorvanEngine/Privacy/ContentPolicies.h"
#include "QuorvanEngine/Privacy/IdentityPolicies.h"
#include "Fixtures/ClaimingPlatform.h"
#include "QuorvanEngine/MeetingPlatform/MeetingPlatformRegistry.h"
#include "QuorvanEngineTests/Capture/CaptureFakes.h"

namespace quorvan::engine {
namespace {

using testing::bytesOf;
using testing::window;

struct ScreenCamera final : FrameCamera {
  int screens = 0;
  int windows = 0;
  std::optional<Bytes> shoot(const FocusReading& r) override {
    ++windows;
    return bytesOf("win:" + r.title);
  }
  std::optional<Bytes> shootScreen() override {
    ++screens;
    return bytesOf("screen");
  }
};

TEST(CaptureReel, GrabsWhatTheTargetAllowsUpToTheCap) {
  auto camera = std::make_shared<ScreenCamera>();
  std::vector<std::string> sunk;
  Reel reel(camera, 2, [&](const std::string& m, const Bytes&, Instant) { sunk.push_back(m); });
  const auto w = window(1, "Zoom", "Zoom Meeting");
  reel.tick(ReelTarget{"m:a", true, std::nullopt, true}, Instant(0));
  reel.tick(ReelTarget{"m:a", true, std::nullopt, false}, Instant(1));  // sharing, front not kept: a gap
  reel.tick(ReelTarget{"m:a", false, w, false}, Instant(2));            // not cleared
  reel.tick(ReelTarget{"m:a", false, w, true}, Instant(4));
  reel.tick(ReelTarget{"m:a", true, std::nullopt, true}, Instant(6));  // cap reached
  reel.tick(ReelTarget{"m:b", true, std::nullopt, true}, Instant(8));
  reel.tick(std::nullopt, Instant(10));
  EXPECT_EQ(sunk, (std::vector<std::string>{"m:a", "m:a", "m:b"}));
  EXPECT_EQ(reel.count("m:a"), 2);
  EXPECT_EQ(camera->screens, 2);

  // The front window changed after the beat: the shared screen is not filmed, the meeting
  // window (filmed alone) still is.
  bool frontNow = false;
  Reel checked(camera, 5, [&](const std::string& m, const Bytes&, Instant) { sunk.push_back(m); });
  checked.checkScreenWith([&] { return frontNow; });
  checked.tick(ReelTarget{"m:d", true, std::nullopt, true}, Instant(0));
  checked.tick(ReelTarget{"m:d", false, w, true}, Instant(2));
  frontNow = true;
  checked.tick(ReelTarget{"m:d", true, std::nullopt, true}, Instant(4));
  EXPECT_EQ(checked.count("m:d"), 2);
  EXPECT_EQ(camera->screens, 3);

  struct NoScreen final : FrameCamera {
    std::optional<Bytes> shoot(const FocusReading&) override { return Bytes{1}; }
  };
  Reel plain(std::make_shared<NoScreen>(), 5, [&](const std::string& m, const Bytes&, Instant) { sunk.push_back(m); });
  plain.tick(ReelTarget{"m:c", true, std::nullopt, true}, Instant(0));
  EXPECT_EQ(plain.count("m:c"), 0);
}

TEST(CaptureReel, BoxFreshnessAndKeep) {
  double clock = 100;
  ReelBox box([&] { return clock; });
  EXPECT_EQ(box.freshSnapshot(10), std::nullopt);
  box.update(ReelTarget{"m:a", true, std::nullopt, false});
  clock = 110;
  EXPECT_TRUE(box.freshSnapshot(ReelBox::freshFor));
  clock = 110.5;
  EXPECT_FALSE(box.freshSnapshot(ReelBox::freshFor));
  EXPECT_TRUE(box.snapshot());
  box.update(std::nullopt);
  EXPECT_FALSE(box.freshSnapshot(10));
  for (auto [setting, on] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {std::nullopt, true}, {"true", true}, {"0", true}, {"FALSE", true}, {"false", false}})
    EXPECT_EQ(ReelKeep::enabled(setting), on);
}

struct ScriptedReader final : ReelReader {
  ReelRead answer{"slide text", std::nullopt};
  int reads = 0;
  ReelRead read(const Bytes&) override {
    ++reads;
    return answer;
  }
};

TEST(CaptureReel, OcrFloorAndChangedFramesOnly) {
  auto reader = std::make_shared<ScriptedReader>();
  int sunk = 0;
  ReelOCR ocr(reader, 10, [&](const std::string&, const ReelRead&, Instant) { ++sunk; });
  auto run = [&](const std::string& frame, double at) {
    auto work = ocr.consider("m", bytesOf(frame), Instant(at));
    if (work) (*work)();
    return work.has_value();
  };
  EXPECT_TRUE(run("f1", 0));
  EXPECT_FALSE(run("f2", 5));
  EXPECT_TRUE(run("f2", 10));
  EXPECT_FALSE(run("f2", 30));  // identical: not read, floor not restarted
  EXPECT_TRUE(run("f3", 32));
  // Frames that share a long header but differ later are still changed frames.
  const std::string header(100, 'h');
  EXPECT_TRUE(run(header + "a", 50));
  EXPECT_TRUE(run(header + "b", 60));
  reader->answer = {"", std::nullopt};
  EXPECT_TRUE(run("f4", 80));
  reader->answer = {"", std::string("Ann")};
  EXPECT_TRUE(run("f5", 90));
  EXPECT_EQ(sunk, 6);
}

TEST(CaptureReel, SpeakerBand) {
  using SpeakerBand::Range;
  EXPECT_EQ(SpeakerBand::dominantBand({70, 80, 100, 700}, 60, 3), (Range{60, 180}));
  EXPECT_EQ(SpeakerBand::dominantBand({70, 80, 100, 700}, 60, 4), std::nullopt);
  EXPECT_EQ(SpeakerBand::dominantBand({70}, 0, 1), std::nullopt);
  const std::vector<SpeakerBand::Line> lines{{"MUTE", 100},         {"Stop Video", 100},          {"A", 100},
                                             {"12345", 100},        {std::string(41, 'x'), 100}, {"Outside Band", 10},
                                             {"  Ann Lee\t", 120},  {"Bob", 130}};
  EXPECT_EQ(SpeakerBand::name(Range{60, 180}, lines), "Ann Lee");
}

TEST(CaptureReel, LoopPublishesOnlyClearedMeetingWindows) {
  quorvan::testing::ClaimingPlatform::add(
      "reel-test-call", [](const MeetingWindowRef& w) { return w.bundleID == "bundle.ReelTestCall" || w.bundleID == "bundle.ReelTestVault"; });
  auto source = std::make_shared<testing::FakeWindowSource>();
  auto meeting = std::make_shared<testing::FakeMeeting>();
  auto box = std::make_shared<ReelBox>();
  CaptureLoop::Parts p;
  p.source = source;
  p.meeting = meeting;
  p.reelBox = box;
  p.writer = std::make_shared<FocusWriter>(
      Gate(std::make_shared<ExclusionList>(std::vector<ExclusionRule>{
               {ExclusionRule::Match::app("bundle.ReelTestVault"), Treatment::block}}),
           std::make_shared<AllowAllContent>()),
      std::make_shared<MomentStore>(), 1);
  auto loop = CaptureLoop::make(p);
  meeting->answer = CallReading::inCall(Sequence::meeting("call", "1"), false);

  source->windows = {window(1, "ReelTestVault", "Secret call"), window(2, "Editor", "x")};
  loop->tick(Instant(0));
  auto target = box->snapshot();
  ASSERT_TRUE(target);
  EXPECT_EQ(target->meeting, "meeting:call:1");
  EXPECT_FALSE(target->gateCleared);

  source->windows = {window(2, "Editor", "x"), window(3, "ReelTestCall", "Standup")};
  loop->tick(Instant(2));
  target = box->snapshot();
  ASSERT_TRUE(target && target->reading);
  EXPECT_EQ(target->reading->title, "Standup");
  EXPECT_TRUE(target->gateCleared);

  // Sharing: cleared only while the front window is kept in full.
  struct Front {
    FocusReading reading;
    bool cleared;
  };
  auto unknownFront = window(5, "Editor", "maybe private");
  unknownFront.privacyUnknown = true;
  auto privateFront = window(6, "Browser", "Private", "https://example.org/");
  privateFront.incognito = true;
  meeting->answer = CallReading::inCall(Sequence::meeting("call", "1"), true);
  for (const auto& [front, cleared] : std::vector<Front>{{window(2, "Editor", "x"), true},
                                                          {window(1, "ReelTestVault", "Secret call"), false},
                                                          {unknownFront, false},
                                                          {privateFront, false}}) {
    SCOPED_TRACE(front.title);
    source->front = front;
    loop->tick(Instant(3));
    target = box->snapshot();
    ASSERT_TRUE(target);
    EXPECT_TRUE(target->sharing);
    EXPECT_EQ(target->gateCleared, cleared);
  }
  source->front = std::nullopt;
  loop->tick(Instant(3));
  EXPECT_FALSE(box->snapshot()->gateCleared);

  auto pause = std::make_shared<CaptureSwitch>(true, 0);
  p.halt = pause;
  auto halted = CaptureLoop::make(p);
  box->update(target);
  halted->tick(Instant(4));
  EXPECT_EQ(box->snapshot(), std::nullopt);
}

}  // namespace
}  // namespace quorvan::engine
