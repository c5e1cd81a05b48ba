#include "Fixtures/CaptureDayScenario.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "QuorvanEngine/Capture/CaptureLoop.h"
#include "QuorvanEngine/Privacy/ContentPolicies.h"
#include "QuorvanEngine/Privacy/IdentityPolicies.h"
#include "Fixtures/ClaimingPlatform.h"
#include "QuorvanEngine/MeetingPlatform/MeetingPlatformRegistry.h"
#include "QuorvanEngine/Capture/TranscriptWriter.h"
#include "QuorvanEngine/Transcripts/TranscriptIdentity.h"
#include "QuorvanEngine/Transcripts/TranscriptLoop.h"
#include "QuorvanEngineTests/Capture/CaptureFakes.h"
#include "QuorvanEngineTests/Transcripts/TranscriptFixtures.h"
#include "Fixtures/AgentLines.h"

namespace quorvan::testing {

using namespace quorvan::engine;
using engine::testing::FakeCamera;
using engine::testing::FakeMeeting;
using engine::testing::FakeOCR;
using engine::testing::FakePeople;
using engine::testing::FakeWindowSource;
using engine::testing::window;
using engine::testing::FixtureTranscriptSource;
using engine::testing::HopQueue;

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
  auto well = std::make_shared<SeqWell>(1);
  auto writer = std::make_shared<FocusWriter>(gate, store, well);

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

  // --- The afternoon: rules typed in odd letter cases, a call shared from the screen, a
  // window that flicks away between its beat and its write, and an agent silenced for
  // a while. Transcripts are written by their own lane, through the same gate and id well.
  rules->swap(ExclusionList({{M::app("bundle.Bank"), Treatment::block},
                             {M::app("bundle.Chat"), Treatment::titleOnly},
                             {M::site("Bank.Example"), Treatment::block}}));
  const auto beat = [&](double at, std::optional<FocusReading> front, CallReading callNow) {
    source->front = std::move(front);
    meeting->answer = callNow;
    source->windows = {window(4, "Bank", "Account 1234 balance"), editor};
    if (auto work = loop->tick(Instant(at))) (*work)();
    return frontBox->snapshot();
  };
  struct ScreenCamera final : FrameCamera {
    std::shared_ptr<FakeWindowSource> source;
    std::optional<Bytes> shoot(const FocusReading&) override { return std::nullopt; }
    std::optional<Bytes> shootScreen() override {
      const std::string shown = "screen:" + (source->front ? source->front->app + ": " + source->front->title : "");
      return Bytes(shown.begin(), shown.end());
    }
  };
  auto screenCamera = std::make_shared<ScreenCamera>();
  screenCamera->source = source;
  struct FrameReader final : ReelReader {
    ReelRead read(const Bytes& frame) override { return ReelRead{std::string(frame.begin(), frame.end()), std::nullopt}; }
  };
  ReelOCR reelText(std::make_shared<FrameReader>(), 0, [&](const std::string& m, const ReelRead& r, Instant at) {
    data->putReelText(m, r.text, r.speaker, at);
  });
  Reel screenReel(screenCamera, 10800, [&](const std::string& m, const Bytes& frame, Instant at) {
    data->putReelFrame(m, frame, at);
    if (auto work = reelText.consider(m, frame, at)) (*work)();
  }, parts.halt);
  screenReel.checkScreenWith([&] { return loop->frontClearedNow(); });
  // `frontByShot` is what is in front when the reel films, after the beat's verdict.
  const auto reelBeat = [&](double at, std::optional<FocusReading> front, CallReading callNow,
                            std::optional<FocusReading> frontByShot = std::nullopt) {
    const FrontVerdict v = beat(at, std::move(front), callNow);
    if (frontByShot) source->front = frontByShot;
    screenReel.tick(reelBox->snapshot(), Instant(at));
    return v;
  };

  // The agents' lane: a Codex session followed from its end.
  auto transcripts = std::make_shared<FixtureTranscriptSource>();
  const auto longAgo = static_cast<std::int64_t>(1000);
  transcripts->add("codex", "c1", "/home/u/.codex/sessions/c1.jsonl", "", longAgo, longAgo);
  double lane = 1'800'000'000;
  auto tailer = std::make_shared<TranscriptTailer>(
      transcripts, TranscriptTailer::shippedReadLimit, TranscriptTailer::shippedRereadBytesPerPoll,
      TranscriptExclusions(identity, TranscriptExclusions::shipped()), [&] { return lane; });
  auto transcriptWriter = std::make_shared<TranscriptWriter>(gate, std::make_shared<MomentStore>(data, 0), well,
                                                             TranscriptWriter::shippedAppNames());
  HopQueue applyQ, commitQ;
  TranscriptLoop transcriptLoop(tailer, transcriptWriter, applyQ.hop(), commitQ.hop(), parts.halt, true,
                                TranscriptLoop::shippedProfiles(), TranscriptLoop::shippedTitles());
  const auto laneTick = [&] {
    lane += 2;
    transcriptLoop.tick();
    applyQ.drain();
    commitQ.drain();
  };
  const auto agentSays = [&](const std::string& text) {
    transcripts->append("/home/u/.codex/sessions/c1.jsonl", quorvan::testing::codexUserLine(lane, text) ,
                        static_cast<std::int64_t>(lane));
  };
  laneTick();  // enrolled at its end
  agentSays("visible one");
  laneTick();

  const auto sharing = CallReading::inCall(Sequence::meeting("zoom", "77"), true);
  const auto flickTarget = window(14, "Browser", "Flicked docs", "https://docs.example/flick");
  std::vector<FrontVerdict> afternoon{
      beat(60, window(10, "Browser", "Bank portal", "https://BANK.example./login"), CallReading::noCall()),
      beat(62, window(11, "Browser", "Hot odd", "https://WWW.Adult.Example./x"), CallReading::noCall()),
      reelBeat(66, editor, sharing),                                   // shared screen, editor in front: filmed
      reelBeat(68, window(4, "Bank", "Account 1234 balance"), sharing),  // excluded app in front: a gap
      reelBeat(70, unknownPrivacy(), sharing),                           // privacy unknown in front: a gap
      reelBeat(72, editor, sharing),                                     // filmed again
      // The beat cleared the editor, then the excluded app came forward before the shot.
      reelBeat(73, editor, sharing, window(4, "Bank", "Account 1234 balance")),
  };
  // The flick: the beat sees the page, its write finds a popup in front.
  source->front = flickTarget;
  meeting->answer = CallReading::noCall();
  auto flickWork = loop->tick(Instant(74));
  ASSERT_TRUE(flickWork);
  source->front = window(15, "Popup", "Saved");
  (*flickWork)();
  afternoon.push_back(beat(76, flickTarget, CallReading::noCall()));  // written now that it is back
  afternoon.push_back(beat(78, flickTarget, CallReading::noCall()));
  afternoon.push_back(beat(90, std::nullopt, CallReading::noCall()));  // idle: the call has ended

  // The agent silenced by a rule, then let back.
  rules->swap(ExclusionList({{M::app("bundle.Bank"), Treatment::block},
                             {M::app("bundle.Chat"), Treatment::titleOnly},
                             {M::site("Bank.Example"), Treatment::block},
                             {M::app(TranscriptIdentity::pseudoBundle("codex")), Treatment::block}}));
  laneTick();
  agentSays("secret while silenced");
  laneTick();
  rules->swap(ExclusionList({{M::app("bundle.Bank"), Treatment::block},
                             {M::app("bundle.Chat"), Treatment::titleOnly},
                             {M::site("Bank.Example"), Treatment::block}}));
  laneTick();
  agentSays("visible two");
  laneTick();

  EXPECT_EQ(afternoon, (std::vector<FV>{FV::blocked, FV::blocked, FV::full, FV::blocked, FV::unknown, FV::full,
                                        FV::full, FV::full, FV::full, FV::none}));
  std::vector<Moment> all = data->moments();
  const auto titled = [&](const std::string& title) {
    return std::count_if(all.begin(), all.end(), [&](const Moment& m) { return m.title == title; });
  };
  EXPECT_EQ(titled("Flicked docs"), 1);
  EXPECT_EQ(titled("main.cpp"), 5);  // three in the morning, two while sharing
  std::vector<std::string> agentTexts;
  for (const auto& m : all)
    if (m.sub == Sub::agent("codex", "c1")) agentTexts.push_back(data->text(m.id).value_or(""));
  ASSERT_EQ(agentTexts.size(), 2u);
  EXPECT_NE(agentTexts[0].find("visible one"), std::string::npos);
  EXPECT_NE(agentTexts[1].find("visible two"), std::string::npos);
  const auto shared = data->reelFrameInstants("meeting:zoom:77");
  EXPECT_EQ(shared, (std::vector<Instant>{Instant(66), Instant(72)}));
  const auto sharedText = data->reelTexts("meeting:zoom:77");
  ASSERT_EQ(sharedText.size(), 1u);  // the second frame is the same picture: not read again
  EXPECT_EQ(sharedText[0].text, "screen:Editor: main.cpp");

  // Nothing of the private, excluded, adult, unreadable, blocked-word, unknown or silenced
  // material, in any table that can hold text.
  const std::vector<std::string> secrets{"secret diagnosis", "clinic", "Bank",    "BANK",         "1234",
                                         "adult",            "Adult",  "Hot stuff", "Hot odd",    "Mystery",
                                         "ayroll",           "Leaky",  "maybe",   "while silenced"};
  std::vector<std::string> sessionRefs;
  for (const auto& m : all) {
    SCOPED_TRACE("moment " + std::to_string(m.id) + " " + m.title);
    const std::string sub = m.sub ? m.sub->description() : "";
    EXPECT_FALSE(mentions(m.title + "|" + m.app + "|" + m.bundleID.value_or("") + "|" + m.window.bundle + "|" + sub,
                          secrets));
    EXPECT_FALSE(mentions(data->text(m.id).value_or(""), secrets));
    for (const auto& ref : data->entities(m.id)) {
      EXPECT_FALSE(mentions(ref, secrets)) << ref;
      if (ref.starts_with("session:")) sessionRefs.push_back(ref);
    }
    if (auto f = data->frame(m.id)) EXPECT_FALSE(mentions(std::string(f->begin(), f->end()), secrets));
    if (auto t = sut.reader->thumbnail(m.id)) EXPECT_FALSE(mentions(std::string(t->begin(), t->end()), secrets));
  }
  EXPECT_FALSE(sessionRefs.empty());
  for (const auto& [ref, facts] : data->sessionFacts(sessionRefs))
    EXPECT_FALSE(mentions(ref + "|" + facts.title.value_or("") + "|" + facts.cwd.value_or("") + "|" +
                              facts.locator.value_or(""),
                          secrets));
  for (const std::string meetingKey : {"meeting:zoom:42", "meeting:zoom:77"}) {
    for (const auto& r : data->reelTexts(meetingKey)) EXPECT_FALSE(mentions(r.text, secrets)) << r.text;
    for (const auto& at : data->reelFrameInstants(meetingKey))
      if (auto picture = sut.reader->reelFrame(meetingKey, at, 0.5))
        EXPECT_FALSE(mentions(std::string(picture->image.begin(), picture->image.end()), secrets));
  }
}

}  // namespace quorvan::testing
