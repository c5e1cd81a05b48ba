#include "Fixtures/CaptureDayScenario.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "QuorvanEngine/Capture/CaptureLoop.h"
#include "QuorvanEngine/Privacy/ContentPolicies.h"
#include "QuorvanEngine/Privacy/IdentityPolicies.h"
#include "Fixtures/ClaimingPlatform.h"
#include "QuorvanEngine/MeetingPlatform/MeetingPlatformRegistry.h"
#include "QuorvanEngineTests/Capture/CaptureFakes.h"

namespace quorvan::testing {

using namespace quorvan::engine;
using engine::testing::FakeCamera;
using engine::testing::FakeMeeting;
using engine::testing::FakeOCR;
using engine::testing::FakePeople;
using engine::testing::FakeWindowSource;
using engine::testing::window;

namespace {

enum class Halt { none, paused, locked };

struct Beat {
  double at;
  std::optional<FocusReading> front;
  CallReading call = CallReading::noCall();
  Halt halt = Halt::none;
};

FocusReading privateWindow() {
  auto r = window(2, "Browser", "Private: secret diagnosis", "https://clinic.example/results");
  r.incognito = true;
  return r;
}

FocusReading unknownPrivacy() {
  auto r = window(9, "Browser", "Leaky maybe-private", "https://maybe.example/");
  r.privacyUnknown = true;
  return r;
}

struct AnyIcon final : FaviconSource {
  std::optional<Bytes> read(const std::string&, const std::string&) override { return Bytes{1, 2}; }
  std::optional<Bytes> readAny(const std::string&) override { return Bytes{3}; }
};

bool mentions(const std::string& hay, const std::vector<std::string>& needles) {
  return std::any_of(needles.begin(), needles.end(), [&](const std::string& n) { return hay.find(n) != std::string::npos; });
}

}  // namespace

void runCaptureDayScenario(const StoreFactory& factory) {
  StoreUnderTest sut = factory();
  std::shared_ptr<DataStore> data(sut.owner, sut.store);

  using M = ExclusionRule::Match;
  auto rules = std::make_shared<SwappableRules>(ExclusionList({{M::app("bundle.Bank"), Treatment::block},
                                                               {M::app("bundle.Chat"), Treatment::titleOnly}}));
  auto identity = std::make_shared<StrictestOf>(std::vector<std::shared_ptr<const IdentityPolicy>>{
      std::make_shared<AdultFloor>(std::unordered_set<std::string>{"adult.example"}),
      std::make_shared<UnreadableBrowser>([](const std::string& b) { return b == "bundle.Browser"; }),
      std::make_shared<BrowserFurniture>(), rules});
  Gate gate(identity, std::make_shared<SwappableWords>(WordList({"payroll"})));
  auto store = std::make_shared<MomentStore>(data, 0);
  auto writer = std::make_shared<FocusWriter>(gate, store, std::make_shared<SeqWell>(1));

  auto source = std::make_shared<FakeWindowSource>();
  auto camera = std::make_shared<FakeCamera>();
  auto ocr = std::make_shared<FakeOCR>();
  ocr->pages = {{"Payroll sheet", "payroll for march"}};
  auto meeting = std::make_shared<FakeMeeting>();
  auto people = std::make_shared<FakePeople>();
  people->names = {"Ann"};
  auto pause = std::make_shared<CaptureSwitch>(false, 0);
  auto lock = std::make_shared<CaptureSwitch>(false, 0);
  auto frontBox = std::make_shared<FrontVerdictBox>();
  auto meetingBox = std::make_shared<MeetingBox>();
  std::vector<std::string> ended;
  std::vector<std::string> sightingsFor;

  CaptureLoop::Parts parts;
  parts.source = source;
  parts.camera = camera;
  parts.ocr = ocr;
  parts.people = people;
  parts.meeting = meeting;
  parts.writer = writer;
  parts.frameSink = [&](std::int64_t id, const Bytes& frame, Instant at) { data->putFrame(id, frame, at); };
  parts.frontBox = frontBox;
  parts.halt = std::make_shared<HaltUnion>(std::vector<std::shared_ptr<const HaltSignal>>{pause, lock});
  parts.meetingBox = meetingBox;
  parts.delta = [](const Bytes& a, const Bytes& b) { return a == b ? 0.0 : 1.0; };
  parts.nameSightings = [&](const std::string& key, const std::vector<SightedName>&, Instant) { sightingsFor.push_back(key); };
  parts.meetingEnded = [&](const std::string& key) { ended.push_back(key); };
  parts.favicons = std::make_shared<FaviconBank>(data, std::make_shared<AnyIcon>(), std::vector<std::string>{}, nullptr);
  auto reelBox = std::make_shared<ReelBox>();
  parts.reelBox = reelBox;
  // The call's window is the excluded app's: the reel may film the shared screen only.
  quorvan::testing::ClaimingPlatform::add("bank-call", [](const MeetingWindowRef& w) { return w.bundleID == "bundle.Bank"; });
  struct ReelCamera final : FrameCamera {
    std::optional<Bytes> shoot(const FocusReading& r) override { return Bytes(r.title.begin(), r.title.end()); }
  };
  Reel reel(std::make_shared<ReelCamera>(), 10800,
            [&](const std::string& m, const Bytes& frame, Instant at) { data->putReelFrame(m, frame, at); }, parts.halt);
  auto loop = CaptureLoop::make(parts);

  const auto editor = window(1, "Editor", "main.cpp");
  const auto docs = window(3, "Browser", "Docs", "https://docs.example/guide");
  const auto call = CallReading::inCall(Sequence::meeting("zoom", "42"), false);
  const std::vector<Beat> day{
      {0, editor},                                                   // moment 1 opens
      {2, editor},                                                   // same window: nothing
      {4, privateWindow()},                                          // 1 closes; nothing written
      {6, window(4, "Bank", "Account 1234 balance")},                // excluded app
      {8, window(5, "Chat", "#general")},                            // title only: moment 2
      {10, window(6, "Browser", "Hot stuff", "https://www.adult.example/v")},  // adult floor
      {12, window(7, "Browser", "Mystery", "not a parsable address")},         // unreadable browser
      {14, window(8, "Sheets", "Payroll sheet")},                    // blocked word in text
      {16, unknownPrivacy()},                                        // privacy unknown: away
      {18, docs},                                                    // moment 3
      {20, docs, CallReading::noCall(), Halt::paused},               // pause: 3 closes
      {22, docs, CallReading::noCall(), Halt::paused},
      {24, editor, call},                                            // moment 4 in the meeting
      {26, editor, call},
      {28, editor, CallReading::noCall()},                           // within the leave debounce
      {32, editor, CallReading::noCall()},                           // meeting ends
      {34, std::nullopt},                                            // idle: 4 closes
      {36, editor, CallReading::noCall(), Halt::locked},             // locked screen
      {40, editor},                                                  // moment 5
      {44, std::nullopt},                                            // 5 closes
  };
  std::vector<FrontVerdict> verdicts;
  for (const auto& beat : day) {
    pause->halted() ? pause->resume(beat.at) : void();
    lock->halted() ? lock->resume(beat.at) : void();
    if (beat.halt == Halt::paused) pause->pause();
    if (beat.halt == Halt::locked) lock->pause();
    source->front = beat.front;
    meeting->answer = beat.call;
    source->windows = {window(4, "Bank", "Account 1234 balance"), editor};
    if (auto work = loop->tick(Instant(beat.at))) (*work)();
    reel.tick(reelBox->snapshot(), Instant(beat.at));
    verdicts.push_back(frontBox->snapshot());
  }

  using FV = FrontVerdict;
  EXPECT_EQ(verdicts, (std::vector<FV>{FV::full, FV::full, FV::blocked, FV::blocked, FV::titleOnly, FV::blocked,
                                       FV::blocked, FV::full, FV::unknown, FV::full, FV::none, FV::none, FV::full,
                                       FV::full, FV::full, FV::full, FV::none, FV::none, FV::full, FV::none}));
  EXPECT_EQ(ended, (std::vector<std::string>{"meeting:zoom:42"}));
  EXPECT_EQ(sightingsFor, (std::vector<std::string>{"meeting:zoom:42"}));
  EXPECT_EQ(meetingBox->snapshot().meeting, std::nullopt);

  // What the store holds.
  struct Want {
    std::string title;
    Route route;
    std::optional<std::string> text;
    std::int64_t dwell;
    bool meeting;
    bool frame;
  };
  const std::vector<Want> want{
      {"main.cpp", Route::full, "text of main.cpp", 4, false, true},
      {"#general", Route::titleOnly, std::nullopt, 2, false, false},  // closed by the next write work at 10
      {"Docs", Route::full, "text of Docs", 2, false, true},
      {"main.cpp", Route::full, "text of main.cpp", 10, true, true},
      {"main.cpp", Route::full, "text of main.cpp", 4, false, true},
  };
  std::vector<Moment> moments = data->moments();
  std::sort(moments.begin(), moments.end(), [](const Moment& a, const Moment& b) { return a.id < b.id; });
  ASSERT_EQ(moments.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const Moment& m = moments[i];
    SCOPED_TRACE("moment " + std::to_string(m.id));
    EXPECT_EQ(m.id, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(m.title, want[i].title);
    EXPECT_EQ(m.route, want[i].route);
    EXPECT_EQ(m.focusState, FocusState::focused);
    EXPECT_EQ(m.dwellAttended, want[i].dwell);
    EXPECT_EQ(m.sequence.has_value(), want[i].meeting);
    EXPECT_EQ(data->text(m.id), want[i].text);
    EXPECT_EQ(data->frame(m.id).has_value(), want[i].frame);
  }
  EXPECT_EQ(moments[3].sequence, Sequence::meeting("zoom", "42"));
  ASSERT_EQ(data->sightings(moments[3].id).size(), 1u);
  EXPECT_TRUE(data->sightings(moments[1].id).empty());

  // Icons only for the hosts of kept pages; no reel frame of the excluded call window.
  EXPECT_EQ(sut.reader->faviconHosts(), (std::vector<std::string>{"docs.example"}));
  EXPECT_TRUE(data->reelFrameInstants("meeting:zoom:42").empty());

  // Nothing of the private, excluded, adult, unreadable, blocked-word or unknown windows.
  const std::vector<std::string> secrets{"secret diagnosis", "clinic", "Bank", "1234", "adult", "Hot stuff",
                                         "Mystery",          "ayroll", "Leaky", "maybe"};
  for (const auto& m : moments) {
    EXPECT_FALSE(mentions(m.title + "|" + m.app + "|" + m.bundleID.value_or("") + "|" + m.window.bundle, secrets)) << m.title;
    EXPECT_FALSE(mentions(data->text(m.id).value_or(""), secrets));
    if (auto f = data->frame(m.id)) EXPECT_FALSE(mentions(std::string(f->begin(), f->end()), secrets));
  }
}

}  // namespace quorvan::testing
