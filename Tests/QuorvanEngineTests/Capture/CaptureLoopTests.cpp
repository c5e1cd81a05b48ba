#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>

#include "QuorvanEngine/Capture/CachedOCR.h"
#include "QuorvanEngine/Capture/CaptureLoop.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/Privacy/ContentPolicies.h"
#include "QuorvanEngine/Privacy/IdentityPolicies.h"
#include "QuorvanEngineTests/Capture/CaptureFakes.h"

namespace quorvan::engine {
namespace {

using testing::window;

struct FakeWorkspace final : WorkspaceReader {
  std::vector<std::string> answer;
  int textAsks = 0;
  std::vector<std::string> refs(const FocusReading&, const ScreenTextCallback& screenText) override {
    if (screenText()) ++textAsks;
    return answer;
  }
};

struct Rig {
  std::shared_ptr<InMemoryDataStore> data = std::make_shared<InMemoryDataStore>();
  std::shared_ptr<MomentStore> store = std::make_shared<MomentStore>(data, 0);
  std::shared_ptr<testing::FakeWindowSource> source = std::make_shared<testing::FakeWindowSource>();
  std::shared_ptr<testing::FakeCamera> camera = std::make_shared<testing::FakeCamera>();
  std::shared_ptr<testing::FakeOCR> ocr = std::make_shared<testing::FakeOCR>();
  std::shared_ptr<testing::FakeMeeting> meeting = std::make_shared<testing::FakeMeeting>();
  std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
  std::shared_ptr<SwappableRules> rules = std::make_shared<SwappableRules>();
  std::vector<std::pair<std::int64_t, std::string>> frames;
  std::shared_ptr<CaptureLoop> loop;

  explicit Rig(std::shared_ptr<ScreenOCR> reader = nullptr, double rereadSeconds = 0,
               std::vector<double> wordlessRetrySeconds = {}) {
    CaptureLoop::Parts p;
    p.rereadSeconds = rereadSeconds;
    p.wordlessRetrySeconds = std::move(wordlessRetrySeconds);
    p.source = source;
    p.camera = camera;
    p.ocr = reader ? reader : ocr;
    p.meeting = meeting;
    p.workspace = workspace;
    p.writer = std::make_shared<FocusWriter>(Gate(rules, std::make_shared<AllowAllContent>()), store, 1);
    p.frameSink = [this](std::int64_t id, const Bytes& b, Instant) {
      frames.emplace_back(id, std::string(reinterpret_cast<const char*>(b.data()), b.size()));
    };
    p.delta = [](const Bytes& a, const Bytes& b) { return a == b ? 0.0 : 1.0; };
    loop = CaptureLoop::make(p);
  }
  // One beat with its work run at once; whether the beat gave work.
  bool beat(double at, std::optional<FocusReading> front) {
    source->front = std::move(front);
    auto work = loop->tick(Instant(at));
    if (work) (*work)();
    return work.has_value();
  }
};

// A browser's page, marked as loading or not.
FocusReading browserPage(bool loading) {
  auto r = window(1, "Browser", "Tab after listed", "http://127.0.0.1/ff-b2.html");
  r.loading = loading;
  return r;
}

TEST(CaptureLoop, BrowserWithoutTextIsPutOffThreeTimes) {
  Rig rig;
  auto page = window(1, "Browser", "Loading", "https://slow.example/");
  rig.ocr->pages = {{"Loading", ""}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(rig.beat(i * 2, page)) << i;
    EXPECT_TRUE(rig.data->moments().empty());
  }
  EXPECT_TRUE(rig.beat(6, page));
  ASSERT_EQ(rig.data->moments().size(), 1u);
  EXPECT_EQ(rig.data->text(1), "");
  EXPECT_FALSE(rig.beat(8, page));  // written: the defer box is empty again

  // A title-only browser window is never put off.
  rig.rules->swap(ExclusionList({{ExclusionRule::Match::site("quiet.example"), Treatment::titleOnly}}));
  rig.ocr->pages.push_back({"Quiet", ""});
  EXPECT_TRUE(rig.beat(10, window(2, "Browser", "Quiet", "https://quiet.example/")));
  EXPECT_EQ(rig.data->moments().size(), 2u);
}

TEST(CaptureLoop, FlipBackReusesTheCachedFrame) {
  Rig rig;
  auto a = window(1, "Editor", "a.cpp");
  auto b = window(2, "Editor", "b.cpp");
  rig.beat(0, a);
  rig.beat(2, b);
  const int shots = rig.camera->shots;
  rig.beat(4, a);
  EXPECT_EQ(rig.camera->shots, shots);  // unchanged probe: no new shot
  ASSERT_EQ(rig.frames.size(), 3u);
  EXPECT_EQ(rig.frames[2].second, "shot:a.cpp");
}

// Frames may be raw pixels, megabytes each: the flip cache keeps its windows within a
// bound on bytes as well as on their count, oldest out first, and a frame larger than
// the whole bound is never kept. Each case visits the windows in order, then returns to
// one: whether its frame was still kept (no new shot) or had to be taken again.
TEST(CaptureLoop, FlipBackKeepsFramesWithinItsBoundOfBytes) {
  constexpr std::size_t mb = std::size_t{1} << 20;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::size_t>> visits;  // title, frame bytes
    std::string back;
    bool shotAgain;
  } cases[] = {
      {"small frames, back to the first", {{"a", 10}, {"b", 10}, {"c", 10}}, "a", false},
      {"three of 10 MB: the first went", {{"a", 10 * mb}, {"b", 10 * mb}, {"c", 10 * mb}}, "a", true},
      {"three of 10 MB: the second is kept", {{"a", 10 * mb}, {"b", 10 * mb}, {"c", 10 * mb}}, "b", false},
      {"two of 10 MB: both kept", {{"a", 10 * mb}, {"b", 10 * mb}, {"c", 10}}, "a", false},
      // Sized for the screen: two 4K windows' raw frames (25 MB each) are both kept, a
      // third pushes the first out, and one past the ceiling is never kept.
      {"two 4K frames: both kept", {{"a", 25 * mb}, {"b", 25 * mb}}, "a", false},
      {"three 4K frames: the first went", {{"a", 25 * mb}, {"b", 25 * mb}, {"c", 25 * mb}}, "a", true},
      {"three 4K frames: the second is kept", {{"a", 25 * mb}, {"b", 25 * mb}, {"c", 25 * mb}}, "b", false},
      {"one larger than the ceiling: never kept", {{"a", 100 * mb}, {"b", 10}}, "a", true},
      {"nine small windows: the first went", {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 1},
                                              {"f", 1}, {"g", 1}, {"h", 1}, {"i", 1}}, "a", true},
      {"nine small windows: the second is kept", {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 1},
                                                  {"f", 1}, {"g", 1}, {"h", 1}, {"i", 1}}, "b", false},
  };
  for (const auto& c : cases) {
    Rig rig;
    double at = 0;
    std::map<std::string, FocusReading> windows;
    for (const auto& [title, bytes] : c.visits) {
      rig.camera->padTo[title] = bytes;
      windows.emplace(title, window(static_cast<std::int64_t>(windows.size() + 1), "Editor", title));
      rig.beat(at, windows.at(title));
      at += 2;
    }
    const int shots = rig.camera->shots;
    rig.beat(at, windows.at(c.back));
    EXPECT_EQ(rig.camera->shots - shots, c.shotAgain ? 1 : 0) << c.name;
    ASSERT_FALSE(rig.frames.empty()) << c.name;
    EXPECT_EQ(rig.frames.back().second.substr(0, 5 + c.back.size()), "shot:" + c.back) << c.name;
  }
}

TEST(CaptureLoop, WindowChangedBeforeTheWorkClosesAndWritesNothing) {
  Rig rig;
  rig.beat(0, window(1, "Editor", "a.cpp"));
  rig.source->front = window(2, "Editor", "b.cpp");
  auto work = rig.loop->tick(Instant(5));
  ASSERT_TRUE(work);
  rig.source->front = window(3, "Other", "c");  // the app vanished in between
  (*work)();
  auto moments = rig.data->moments();
  ASSERT_EQ(moments.size(), 1u);
  EXPECT_EQ(moments[0].dwellAttended, 5);
  EXPECT_EQ(moments[0].focusState, FocusState::focused);
  EXPECT_FALSE(rig.loop->live());
}

TEST(CaptureLoop, AWindowThatFlickedAwayBeforeItsWriteIsWrittenWhenItComesBack) {
  Rig rig;
  const auto a = window(1, "Editor", "a.cpp");
  rig.source->front = a;
  auto work = rig.loop->tick(Instant(0));
  ASSERT_TRUE(work);
  rig.source->front = window(2, "Popup", "notice");  // gone between the beat and its write
  (*work)();
  EXPECT_TRUE(rig.data->moments().empty());
  for (int i = 1; i <= 300; ++i) rig.beat(i, a);
  auto moments = rig.data->moments();
  ASSERT_EQ(moments.size(), 1u);
  EXPECT_EQ(moments[0].title, "a.cpp");
  // Written once: the later beats on the same window skip again.
  EXPECT_FALSE(rig.beat(301, a));

  // A stale flick never rewrites a window written since.
  rig.source->front = window(3, "Editor", "b.cpp");
  work = rig.loop->tick(Instant(400));
  rig.source->front = a;
  (*work)();
  EXPECT_TRUE(rig.beat(401, window(3, "Editor", "b.cpp")));
  EXPECT_TRUE(rig.beat(402, a));
  EXPECT_FALSE(rig.beat(403, a));
  EXPECT_EQ(rig.data->moments().size(), 3u);
}

TEST(CaptureLoop, CoveredSessionKeepsNoFrameAndTitleOnlyTextReachesNoReader) {
  Rig rig;
  rig.workspace->answer = {"session:claude:s1"};
  rig.beat(0, window(1, "Term", "claude", std::nullopt, Kind::terminal));
  ASSERT_EQ(rig.data->moments().size(), 1u);
  EXPECT_TRUE(rig.frames.empty());
  EXPECT_EQ(rig.data->moments()[0].sub, Sub::agent("claude", "s1"));

  rig.rules->swap(ExclusionList({{ExclusionRule::Match::app("bundle.Mail"), Treatment::titleOnly}}));
  rig.workspace->answer = {};
  rig.workspace->textAsks = 0;
  rig.beat(2, window(2, "Mail", "Inbox"));
  EXPECT_EQ(rig.workspace->textAsks, 0);
  EXPECT_EQ(rig.data->text(2), std::nullopt);
}

TEST(CaptureLoop, HostileReadingsNeverWriteHalfMoments) {
  Rig rig;
  std::string huge(200000, 'x');
  std::string control = std::string("tab\tnul") + '\0' + "bell\a\x1b[31m";
  const std::vector<FocusReading> readings{window(1, "", ""), window(2, "App", huge), window(3, "App", control),
                                           window(4, "Browser", "t", std::string(50000, '%')),
                                           window(5, "Browser", "t", "https://\xff\xfe/")};
  double at = 0;
  for (const auto& r : readings) rig.beat(at += 2, r);
  rig.camera->blind = true;  // no shot at all: written without text
  rig.beat(at += 2, window(6, "App", "blind"));
  rig.beat(at += 2, std::nullopt);
  for (const auto& m : rig.data->moments()) {
    EXPECT_NE(m.focusState, FocusState::live) << m.id;
    EXPECT_EQ(rig.store->moment(m.id)->title, m.title);
  }
  EXPECT_EQ(rig.data->moments().back().title, "blind");
  EXPECT_EQ(rig.data->text(rig.data->moments().back().id).value_or(""), "");
}

}  // namespace
}  // namespace quorvan::engine

namespace quorvan::engine {
namespace {

TEST(CaptureLoop, DwellMeterStampsAndClosesTheLiveMoment) {
  auto data = std::make_shared<InMemoryDataStore>();
  auto store = std::make_shared<MomentStore>(data, 0);
  auto source = std::make_shared<testing::FakeWindowSource>();
  std::optional<double> age = 1;
  auto dwell = std::make_shared<DwellMeter>(60, 300, 6, [&] { return age; },
                                            [](std::optional<std::int64_t>) { return false; }, [] { return false; });
  CaptureLoop::Parts p;
  p.source = source;
  p.camera = std::make_shared<testing::FakeCamera>();
  p.ocr = std::make_shared<testing::FakeOCR>();
  p.meeting = std::make_shared<testing::FakeMeeting>();
  p.writer = std::make_shared<FocusWriter>(Gate(std::make_shared<ExclusionList>(), nullptr), store, 1);
  p.dwell = dwell;
  auto loop = CaptureLoop::make(p);
  source->front = window(1, "Editor", "a.cpp");
  for (double t : {0.0, 2.0, 4.0, 6.0}) {
    if (auto w = loop->tick(Instant(t))) (*w)();
  }
  loop->stampLiveDwell();
  EXPECT_EQ(data->moment(1)->dwellAttended, 6);
  EXPECT_EQ(data->moment(1)->focusState, FocusState::live);
  age = 400;  // away from the keys: nobody's time
  if (auto w = loop->tick(Instant(8))) (*w)();
  source->front = std::nullopt;
  if (auto w = loop->tick(Instant(10))) (*w)();
  EXPECT_EQ(data->moment(1)->dwellAttended, 6);
  EXPECT_EQ(data->moment(1)->dwellActive, 6);
  EXPECT_EQ(data->moment(1)->focusState, FocusState::focused);
}

}  // namespace
}  // namespace quorvan::engine

namespace quorvan::engine {
namespace {

// A window kept in front whose screen changes while the focus never moves: the re-read
// adds the new lines to the live moment, which keeps the first ones too; a screen that
// did not change is not read again, nor one read before the re-read is due; a screen
// that now shows a blocked word ends the moment with what it held; a text grown past
// its bound opens a moment of its own.
TEST(CaptureLoop, AWindowKeptInFrontIsReadAgainWhenItsScreenChanges) {
  struct Case {
    const char* name;
    std::string later;        // what the screen reads as after the change ("" = no change)
    double at;                // when the beat after the change comes
    std::size_t bound;        // rereadTextBytes
    std::string text;         // moment 1's text after that beat
    std::size_t moments;      // moments held
    bool live;                // moment 1 still live
    int extraReads;           // recognitions after the first write
  } cases[] = {
      {"new words join the moment", "the ledger shows heronsaddle", 10, 65536,
       "the ledger shows walrusteacup\nthe ledger shows heronsaddle", 1, true, 1},
      {"the same words read again add nothing", "THE  ledger shows walrusteacup", 10, 65536,
       "the ledger shows walrusteacup", 1, true, 1},
      {"an unchanged screen is not read again", "", 10, 65536, "the ledger shows walrusteacup", 1, true, 0},
      {"a change before the re-read is due waits", "the ledger shows heronsaddle", 8, 65536,
       "the ledger shows walrusteacup", 1, true, 0},
      {"a blocked word ends the moment", "the ledger shows secretplan", 10, 65536, "the ledger shows walrusteacup", 1,
       false, 1},
      {"past its bound: a moment of its own", "the ledger shows heronsaddle", 10, 40,
       "the ledger shows walrusteacup", 2, false, 2},
  };
  for (const auto& c : cases) {
    auto data = std::make_shared<InMemoryDataStore>();
    auto store = std::make_shared<MomentStore>(data, 0);
    auto source = std::make_shared<testing::FakeWindowSource>();
    auto camera = std::make_shared<testing::FakeCamera>();
    auto ocr = std::make_shared<testing::FakeOCR>();
    ocr->pages = {{"a.cpp", "the ledger shows walrusteacup"}, {"a.cpp#later", c.later}};
    std::vector<std::int64_t> frames;
    CaptureLoop::Parts p;
    p.source = source;
    p.camera = camera;
    p.ocr = ocr;
    p.meeting = std::make_shared<testing::FakeMeeting>();
    p.writer = std::make_shared<FocusWriter>(
        Gate(std::make_shared<ExclusionList>(), std::make_shared<WordList>(std::vector<std::string>{"secretplan"})),
        store, 1);
    p.delta = [](const Bytes& a, const Bytes& b) { return a == b ? 0.0 : 1.0; };
    p.frameSink = [&](std::int64_t id, const Bytes&, Instant) { frames.push_back(id); };
    p.rereadSeconds = 10;
    p.rereadTextBytes = c.bound;
    auto loop = CaptureLoop::make(p);
    source->front = window(1, "Editor", "a.cpp");
    const auto beat = [&](double at) {
      if (auto w = loop->tick(Instant(at))) (*w)();
    };
    for (double t : {0.0, 2.0, 4.0}) beat(t);
    const int reads = ocr->reads;
    if (!c.later.empty()) camera->scene = "#later";
    beat(c.at);
    EXPECT_EQ(data->text(1).value_or(""), c.text) << c.name;
    EXPECT_EQ(data->moments().size(), c.moments) << c.name;
    EXPECT_EQ(data->moment(1)->focusState == FocusState::live, c.live) << c.name;
    EXPECT_EQ(ocr->reads - reads, c.extraReads) << c.name;
    if (c.moments == 2) {
      EXPECT_EQ(data->text(2).value_or(""), c.later) << c.name;
    }
    // The moment's frame follows its text: each write of it hands its picture on.
    EXPECT_EQ(frames.size(), std::size_t{1} + (c.text.find('\n') != std::string::npos || c.moments == 2)) << c.name;
    // A second change is read on the next due beat, and only once.
    if (c.live && c.at == 10 && !c.later.empty()) {
      ocr->pages.push_back({"a.cpp#third", "a third line"});
      camera->scene = "#third";
      beat(12);
      EXPECT_EQ(data->text(1)->find("a third line"), std::string::npos) << c.name;
      beat(20);
      beat(22);
      EXPECT_NE(data->text(1)->find("a third line"), std::string::npos) << c.name;
      EXPECT_EQ(data->text(1)->find("walrusteacup"), 17u) << c.name;
    }
  }
}

// The same while the page stays in front: a picture read while the page was loading is
// read again at the next re-read although its probe is unchanged; one read settled is
// not, until it is as old as a frame reused on the way back may be.
TEST(CaptureLoop, APageKeptInFrontIsReadAgainOnceItHasLoaded) {
  const std::string full = "the word is foxaftercedarmoss";
  struct Case {
    const char* name;
    bool loadingFirst;
    double at;  // the re-read's beat
    int extraReads;
    std::string text;
  } cases[] = {
      {"written while loading: read again", true, 10, 1, "the word is\n" + full},
      {"written settled: the unchanged picture is not read again", false, 10, 0, "the word is"},
      {"written settled, its picture old: read afresh", false, 300, 1, "the word is\n" + full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(nullptr, 10);
    rig.ocr->pages = {{"Tab after listed", "the word is"}, {"Tab after listed#loaded", full}};
    rig.beat(0, browserPage(c.loadingFirst));
    ASSERT_EQ(rig.data->text(1).value_or(""), "the word is");
    const int reads = rig.ocr->reads;
    rig.camera->shotScene = "#loaded";  // the words painted where the coarse probe cannot see them
    rig.beat(c.at, browserPage(false));
    EXPECT_EQ(rig.ocr->reads - reads, c.extraReads);
    EXPECT_EQ(rig.data->text(1).value_or(""), c.text);
  }
}

}  // namespace
}  // namespace quorvan::engine

namespace quorvan::engine {
namespace {

// A store that refuses moment writes while told to, as a full or failing disk does.
class RefusingStore final : public InMemoryDataStore {
 public:
  bool refuse = false;
  void append(const Moment& moment, const std::optional<std::string>& text,
              const std::optional<std::vector<TextLine>>& lineBoxes, const std::vector<std::string>& entities,
              const std::vector<MomentSighting>& sightings, const std::optional<std::string>& session) override {
    if (refuse) throw std::runtime_error("disk I/O error");
    InMemoryDataStore::append(moment, text, lineBoxes, entities, sightings, session);
  }
};

// A screen is taken as read only once its words are in the store: a read that found no
// words in a new picture (the recogniser out of time on a loaded machine) or a write
// the store refused is tried again at the next re-read, so the last state of a window
// that then stays unchanged is still kept. A screen that really is blank is read twice,
// then left alone, and an unchanged screen once read is not read again.
TEST(CaptureLoop, AScreenReadAgainUntilItsWordsAreStored) {
  const std::string first = "the ledger shows walrusteacup";
  const std::string both = first + "\nthe ledger shows heronsaddle";
  struct Case {
    const char* name;
    std::optional<std::string> later;  // what the screen reads as after the change (none: no change)
    int outOfTime;                     // reads at the beat after the change that find nothing
    int cutShort;                      // reads from that beat on that the recogniser says it cut short
    bool refuseFirst;                  // the store refuses the moment's first write
    bool refuseReread;                 // the store refuses the write at the beat after the change
    std::string textAt10, textAt20;    // the stored text of moment 1 ("" = none stored)
    std::vector<int> reads;            // recognitions at the beats 10, 20 and 30
  } cases[] = {
      {"a change read at once is not read again", "the ledger shows heronsaddle", 0, 0, false, false, both, both,
       {1, 0, 0}},
      {"the recogniser out of time: read again next time", "the ledger shows heronsaddle", 1, 0, false, false, first,
       both, {1, 1, 0}},
      {"a blank screen: read twice, then left alone", "", 0, 0, false, false, first, first, {1, 1, 0}},
      {"a re-read the store refused: written again next time", "the ledger shows heronsaddle", 0, 0, false, true, first,
       both, {1, 1, 0}},
      {"a first write the store refused: written at the next re-read", std::nullopt, 0, 0, true, false, first, first,
       {1, 0, 0}},
      {"an unchanged screen is not read again", std::nullopt, 0, 0, false, false, first, first, {0, 0, 0}},
      // Said to be cut short, a reading is never taken as the picture's: none of its part
      // joins the moment, and twice in a row is no blank screen.
      {"cut short once: nothing of it kept, read whole next time", "the ledger shows heronsaddle", 0, 1, false, false,
       first, both, {1, 1, 0}},
      {"cut short twice: read until whole", "the ledger shows heronsaddle", 0, 2, false, false, first, first,
       {1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto data = std::make_shared<RefusingStore>();
    auto store = std::make_shared<MomentStore>(data, 0);
    auto source = std::make_shared<testing::FakeWindowSource>();
    auto camera = std::make_shared<testing::FakeCamera>();
    auto ocr = std::make_shared<testing::FakeOCR>();
    ocr->pages = {{"a.cpp", first}, {"a.cpp#later", c.later.value_or("")}};
    CaptureLoop::Parts p;
    p.source = source;
    p.camera = camera;
    p.ocr = ocr;
    p.meeting = std::make_shared<testing::FakeMeeting>();
    p.writer = std::make_shared<FocusWriter>(Gate(std::make_shared<ExclusionList>(), nullptr), store, 1);
    p.delta = [](const Bytes& a, const Bytes& b) { return a == b ? 0.0 : 1.0; };
    p.rereadSeconds = 10;
    auto loop = CaptureLoop::make(p);
    source->front = window(1, "Editor", "a.cpp");
    const auto beat = [&](double at) {
      if (auto w = loop->tick(Instant(at))) (*w)();
    };
    data->refuse = c.refuseFirst;
    for (double t : {0.0, 2.0, 4.0}) beat(t);
    data->refuse = false;
    if (c.later) camera->scene = "#later";
    ocr->outOfTime = c.outOfTime;
    ocr->cutShort = c.cutShort;
    data->refuse = c.refuseReread;
    std::vector<int> reads;
    int before = ocr->reads;
    beat(10);
    reads.push_back(ocr->reads - before);
    data->refuse = false;
    EXPECT_EQ(data->text(1).value_or(""), c.textAt10);
    for (double t : {20.0, 30.0}) {
      before = ocr->reads;
      beat(t);
      reads.push_back(ocr->reads - before);
      if (t == 20) {
        EXPECT_EQ(data->text(1).value_or(""), c.textAt20);
      }
    }
    EXPECT_EQ(reads, c.reads);
    if (c.cutShort) {
      EXPECT_EQ(data->text(1).value_or(""), both);
    }
    EXPECT_EQ(data->moments().size(), 1u);
    EXPECT_EQ(data->moment(1)->focusState, FocusState::live);
  }
}

}  // namespace
}  // namespace quorvan::engine

namespace quorvan::engine {
namespace {

// A moment written with no words is read again at the next beats, on a bounded
// back-off (2, 4, 8 s), until words are stored: a window caught before it painted, a
// page put off while loading and painted after its write, a recogniser out of time,
// are all found while the window stays in front. A window that really shows no words is
// recognised twice (the same picture read as nothing again), then only looked at, and
// once the waits are spent not even that.
TEST(CaptureLoop, AMomentWithNoWordsIsReadAgainUntilItsWordsCome) {
  const std::string words = "the page says lemonfernmoss";
  struct Case {
    const char* name;
    std::optional<std::string> url;  // a browser page when set
    bool wordsFromStart;             // the screen shows the words from the first shot
    int outOfTime;                   // the first reads that find nothing whatever is shown
    double paintsAt;                 // when the words appear (-1: never, unless from the start)
    double foundBy;                  // by when the moment holds them (-1: never)
    int reads;                       // recognitions over the whole minute
    int laterProbes;                 // probes after the moment's write (-1: not checked)
  } cases[] = {
      {"caught before it painted: found at the first early re-read", std::nullopt, false, 0, 1, 2, 2, -1},
      {"painted after the first early re-read: found at the second", std::nullopt, false, 0, 3, 6, 3, -1},
      {"painted late: found at the last", std::nullopt, false, 0, 10, 14, 3, -1},
      {"the recogniser out of time: found at once", std::nullopt, true, 1, -1, 2, 2, -1},
      {"a browser page put off, then painted after its write", "https://slow.example/", false, 0, 8, 9, 6, -1},
      {"a window with no words: read twice, then left alone", std::nullopt, false, 0, -1, -1, 2, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto data = std::make_shared<InMemoryDataStore>();
    auto store = std::make_shared<MomentStore>(data, 0);
    auto source = std::make_shared<testing::FakeWindowSource>();
    auto camera = std::make_shared<testing::FakeCamera>();
    auto ocr = std::make_shared<testing::FakeOCR>();
    ocr->pages = {{"page", c.wordsFromStart ? words : ""}, {"page#painted", words}};
    ocr->outOfTime = c.outOfTime;
    CaptureLoop::Parts p;
    p.source = source;
    p.camera = camera;
    p.ocr = ocr;
    p.meeting = std::make_shared<testing::FakeMeeting>();
    p.writer = std::make_shared<FocusWriter>(Gate(std::make_shared<ExclusionList>(), nullptr), store, 1);
    p.delta = [](const Bytes& a, const Bytes& b) { return a == b ? 0.0 : 1.0; };
    p.wordlessRetrySeconds = {2, 4, 8};
    auto loop = CaptureLoop::make(p);
    source->front = window(1, c.url ? "Browser" : "Editor", "page", c.url);
    std::optional<double> found;
    int probesAtWrite = -1;
    for (double t = 0; t <= 60; t += 1) {
      if (c.paintsAt >= 0 && t >= c.paintsAt) camera->scene = "#painted";
      if (auto w = loop->tick(Instant(t))) (*w)();
      if (probesAtWrite < 0 && !data->moments().empty()) probesAtWrite = camera->probes;
      if (!found && data->text(1).value_or("") == words) found = t;
    }
    ASSERT_EQ(data->moments().size(), 1u);
    EXPECT_EQ(found.value_or(-1), c.foundBy);
    EXPECT_EQ(ocr->reads, c.reads);
    if (c.laterProbes >= 0) {
      EXPECT_EQ(camera->probes - probesAtWrite, c.laterProbes);
    }
    EXPECT_EQ(data->moment(1)->focusState, FocusState::live);
  }
}

// A window first read as no words is shot afresh when it comes back, never served the
// picture the flip cache held for it; one that read as words is reused as before.
TEST(CaptureLoop, AFrameThatReadAsNoWordsIsNotReusedOnTheWayBack) {
  for (const bool blankFirst : {true, false}) {
    SCOPED_TRACE(blankFirst ? "first read found nothing" : "first read found words");
    auto data = std::make_shared<InMemoryDataStore>();
    auto store = std::make_shared<MomentStore>(data, 0);
    auto source = std::make_shared<testing::FakeWindowSource>();
    auto camera = std::make_shared<testing::FakeCamera>();
    auto ocr = std::make_shared<testing::FakeOCR>();
    ocr->pages = {{"a", "the ledger shows walrusteacup"}};
    ocr->outOfTime = blankFirst ? 1 : 0;
    CaptureLoop::Parts p;
    p.source = source;
    p.camera = camera;
    p.ocr = ocr;
    p.meeting = std::make_shared<testing::FakeMeeting>();
    p.writer = std::make_shared<FocusWriter>(Gate(std::make_shared<ExclusionList>(), nullptr), store, 1);
    p.delta = [](const Bytes& a, const Bytes& b) { return a == b ? 0.0 : 1.0; };
    auto loop = CaptureLoop::make(p);
    const auto beat = [&](double at, FocusReading r) {
      source->front = std::move(r);
      if (auto w = loop->tick(Instant(at))) (*w)();
    };
    beat(0, window(1, "Editor", "a"));
    beat(2, window(2, "Editor", "b"));
    const int shots = camera->shots;
    beat(4, window(1, "Editor", "a"));
    EXPECT_EQ(camera->shots - shots, blankFirst ? 1 : 0);
    ASSERT_EQ(data->moments().size(), 3u);
    EXPECT_EQ(data->text(3).value_or(""), "the ledger shows walrusteacup");
  }
}

// A first reading cut short (the recogniser out of time, a part of the line read) is
// never kept for the way back: the window is shot and read afresh when it comes back,
// and that moment holds the whole line; a whole reading is reused as before. Behind the
// cache the daemon reads through, the same picture is recognised again as well.
TEST(CaptureLoop, AReadingCutShortIsNotReusedOnTheWayBack) {
  const std::string words = "the ledger shows walrusteacup";
  struct Case {
    const char* name;
    int cutShort;  // the first readings cut short
    bool cached;   // read through the cache of readings
    int newShots;  // shots on the way back
    int reads;     // recognitions behind the cache, over the three visits
  } cases[] = {
      {"read whole: its frame reused", 0, false, 0, -1},
      {"read whole, cached: reused and not recognised again", 0, true, 0, 2},
      {"cut short: shot and read afresh", 1, false, 1, -1},
      {"cut short, cached: shot and recognised afresh", 1, true, 1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ocr = std::make_shared<testing::FakeOCR>();
    ocr->pages = {{"a", words}};
    ocr->cutShort = c.cutShort;
    Rig rig(c.cached ? std::shared_ptr<ScreenOCR>(std::make_shared<CachedOCR>(ocr, 32)) : ocr);
    rig.beat(0, window(1, "Editor", "a"));
    EXPECT_EQ(rig.data->text(1).value_or(""), c.cutShort ? "the" : words);
    rig.beat(2, window(2, "Editor", "b"));
    const int shots = rig.camera->shots;
    rig.beat(4, window(1, "Editor", "a"));
    EXPECT_EQ(rig.camera->shots - shots, c.newShots);
    ASSERT_EQ(rig.data->moments().size(), 3u);
    EXPECT_EQ(rig.data->text(3).value_or(""), words);
    if (c.reads >= 0) {
      EXPECT_EQ(ocr->reads, c.reads);
    }
  }
}

// A frame kept for flipping back is reused while its probe is unchanged, and shot and
// read once afresh every five minutes: a misreading the coarse probe cannot tell apart
// (a frame whose pixels differ from the window's in a way the probe does not show)
// heals by itself, and an unchanged window costs one shot in five minutes and no
// recognition. Two windows in front in turn, every 3 s for 20 minutes.
TEST(CaptureLoop, AFrameReusedOnTheWayBackIsReadAfreshOnceItIsOld) {
  struct Case {
    const char* name;
    double recheck;     // flipRecheckSeconds
    bool redrawn;       // the window's pixels change at 60 s where the probe cannot see it
    int shots;          // shots over the 20 minutes
    int reads;          // recognitions behind the cache
    bool healed;        // the last visit's moment holds the window's present words
  } cases[] = {
      {"rechecked: the misreading heals at five minutes", 300, true, 9, 4, true},
      {"never rechecked: the misreading stays", 0, true, 2, 2, false},
      {"unchanged window: a shot in five minutes, no recognition", 300, false, 9, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto data = std::make_shared<InMemoryDataStore>();
    auto store = std::make_shared<MomentStore>(data, 0);
    auto source = std::make_shared<testing::FakeWindowSource>();
    auto camera = std::make_shared<testing::FakeCamera>();
    auto ocr = std::make_shared<testing::FakeOCR>();
    ocr->pages = {{"a", "the word is wombat25Q9silica"}, {"a#drawn", "the word is wombat259silica"}};
    CaptureLoop::Parts p;
    p.source = source;
    p.camera = camera;
    p.ocr = std::make_shared<CachedOCR>(ocr, 32);
    p.meeting = std::make_shared<testing::FakeMeeting>();
    p.writer = std::make_shared<FocusWriter>(Gate(std::make_shared<ExclusionList>(), nullptr), store, 1);
    p.delta = [](const Bytes& a, const Bytes& b) { return a == b ? 0.0 : 1.0; };
    p.flipRecheckSeconds = c.recheck;
    auto loop = CaptureLoop::make(p);
    std::int64_t lastOfA = 0;
    std::string beforeFive;
    for (int i = 0; i * 3 <= 1200; ++i) {
      const double t = i * 3.0;
      if (c.redrawn && t >= 60) camera->shotScene = "#drawn";
      source->front = i % 2 == 0 ? window(1, "Editor", "a") : window(2, "Editor", "b");
      if (auto w = loop->tick(Instant(t))) (*w)();
      ASSERT_EQ(data->moments().size(), static_cast<std::size_t>(i + 1));
      if (i % 2 == 0) lastOfA = i + 1;
      if (t == 294) beforeFive = data->text(lastOfA).value_or("");
    }
    EXPECT_EQ(camera->shots, c.shots);
    EXPECT_EQ(ocr->reads, c.reads);
    // Until the first recheck the frame first taken is what the window is taken to say.
    EXPECT_EQ(beforeFive, "the word is wombat25Q9silica");
    const std::string present = c.redrawn ? "the word is wombat259silica" : "the word is wombat25Q9silica";
    EXPECT_EQ(data->text(lastOfA).value_or("") == present, c.healed);
  }
}

// Coming back to a page reuses its last visit's frame only when that visit read the
// page settled and the page is settled still: a visit caught while the browser said the
// page was loading may lack words the page shows later, even where the coarse probe
// sees no difference, and is shot and read again. Each case: the page visited, another
// window, the page again; the shots taken on the way back and what that moment holds.
TEST(CaptureLoop, APageReadWhileLoadingIsReadAgainOnTheWayBack) {
  const std::string full = "the word is foxaftercedarmoss";
  struct Side {
    const char* scene;  // seen by probe and shot
    const char* shot;   // seen by the shot only
    bool loading;
  };
  struct Case {
    const char* name;
    Side first, back;
    int newShots;
    std::string firstText;
  } cases[] = {
      {"read settled, unchanged: its frame reused", {"", "#loaded", false}, {"", "#loaded", false}, 0, full},
      {"read while loading, words came since: read again", {"", "", true}, {"", "#loaded", false}, 1, "the word is"},
      {"words came since where the probe sees them: read again", {"", "", false}, {"#loaded", "", false}, 1,
       "the word is"},
      {"loading again on the way back: read again", {"", "#loaded", false}, {"", "#loaded", true}, 1, full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.ocr->pages = {{"Tab after listed", "the word is"}, {"Tab after listed#loaded", full}};
    const auto show = [&](const Side& s) {
      rig.camera->scene = s.scene;
      rig.camera->shotScene = s.shot;
    };
    show(c.first);
    rig.beat(0, browserPage(c.first.loading));
    rig.camera->scene = rig.camera->shotScene = "";
    rig.beat(2, window(2, "Editor", "b.cpp"));
    show(c.back);
    const int shots = rig.camera->shots;
    rig.beat(4, browserPage(c.back.loading));
    EXPECT_EQ(rig.camera->shots - shots, c.newShots);
    ASSERT_EQ(rig.data->moments().size(), 3u);
    EXPECT_EQ(rig.data->text(1).value_or(""), c.firstText);
    EXPECT_EQ(rig.data->text(3).value_or(""), full);
  }
}

// A browser shows a new tab's address and title before it paints the tab, so the first
// picture taken under them may be the page shown before. Its words are not the new
// page's: never when that page was kept out (its words would reach the store under
// another page), and for a few seconds otherwise (two pages may really read alike). Each
// case: a page in window 1, then another page of it whose pictures show the first page's
// for `staleBeats` beats 2 s apart; what the second page's moment holds at the end.
TEST(CaptureLoop, APictureStillShowingTheLastPageIsNotTakenForTheNextOne) {
  const std::string listedWords = "Listed first check: the word is foxfirsthushmoss";
  const std::string plainWords = "Plain first check: the word is foxplainhushmoss";
  const std::string nextWords = "Tab after listed check: the word is foxaftercedarmoss";
  const char* listed[] = {"Listed first", "http://listed.example/b1"};
  const char* plain[] = {"Plain first", "http://127.0.0.1/p1"};
  const char* unaddressed[] = {"Tab after listed", nullptr};  // this very page, its address not read
  struct Case {
    const char* name;
    const char* const* first;  // title and address of the page shown before
    int staleBeats;            // beats the second page's pictures show the first page (-1: for good)
    std::int64_t window;       // the second page's window (1: the first page's)
    std::string holds;         // the second page's moment at the end
  } cases[] = {
      // Stopped: another page's words taken for this one.
      {"after a listed page, painted on the next beat", listed, 1, 1, nextWords},
      {"after a listed page, painted 6 s later", listed, 3, 1, nextWords},
      {"after a listed page, never painted", listed, -1, 1, ""},
      {"after a plain page, painted on the next beat", plain, 1, 1, nextWords},
      // Kept: words that really are this page's.
      {"after a plain page, reading alike for good", plain, -1, 1, plainWords},
      {"painted at once", listed, 0, 1, nextWords},
      {"in another window, reading alike", plain, -1, 2, plainWords},
      {"after itself read without its address", unaddressed, -1, 1, nextWords},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(nullptr, 2);
    rig.rules->swap(ExclusionList({{ExclusionRule::Match::site("listed.example"), Treatment::block}}));
    rig.ocr->pages = {{"Listed first", listedWords}, {"Plain first", plainWords}, {"Tab after listed", nextWords}};
    double t = 0;
    rig.beat(t, window(1, "Browser", c.first[0], c.first[1] ? std::optional<std::string>(c.first[1]) : std::nullopt,
                       Kind::browser));
    const auto next = window(c.window, "Browser", "Tab after listed", "http://127.0.0.1/ff-b2.html");
    for (int i = 0; i < 16; ++i) {
      if (c.staleBeats < 0 || i < c.staleBeats)
        rig.camera->stillShows = c.first[0];
      else
        rig.camera->stillShows.reset();
      rig.beat(t += 2, next);
    }
    std::string holds = "(no moment)";
    for (const auto& m : rig.data->moments())
      if (m.title == "Tab after listed") holds = rig.data->text(m.id).value_or("");
    EXPECT_EQ(holds, c.holds);
    for (const auto& m : rig.data->moments())
      EXPECT_EQ(rig.data->text(m.id).value_or("").find("foxfirsthushmoss"), std::string::npos) << "a listed page's words stored";
    // Nor is its picture kept as the other page's frame: a picture that gave none of the
    // page's words is not kept for it, a later one is.
    std::string kept;
    for (const auto& [id, frame] : rig.frames) kept += frame + ";";
    if (std::string(c.first[0]) == "Listed first") {
      EXPECT_EQ(kept.find("shot:Listed first"), std::string::npos) << "a listed page's picture kept: " << kept;
    }
    if (!c.holds.empty() && c.holds != plainWords) {
      EXPECT_NE(kept.find("shot:Tab after listed"), std::string::npos) << "the page's own picture not kept: " << kept;
    }
  }
}

// The same, one step on. What each browser window showed last is kept for it; a
// kept-out page whose first picture gave none of its own words (not painted yet, or still
// the page before), or whose words changed while it stayed in front, is read again in
// memory only; what the page before left blank (a framed listed page) stays blank in the
// next page's first pictures; a picture reading as the page before give or take a line is
// still that page's; and that page is judged by the rules of now. Each case: what happens
// before "Tab after listed" is opened in window 1, whose pictures then show `stale` for
// `staleBeats` beats 2 s apart; what its moment holds at the end, and that no kept-out
// page's words or picture reached the store.
TEST(CaptureLoop, APictureOfAKeptOutPageIsKnownForItsUnderTheNextPage) {
  const std::string listedWords = "Listed first check: the word is foxfirsthushmoss";
  const std::string plainWords = "Plain first check: the word is foxplainhushmoss";
  const std::string otherWords = "Other window check: the word is foxotherwrenmoss";
  const std::string nextWords = "Tab after listed check: the word is foxaftercedarmoss";
  const auto listedPage = window(1, "Browser", "Listed first", "http://listed.example/b1");
  const auto plainPage = window(1, "Browser", "Plain first", "http://127.0.0.1/p1");
  const auto otherPage = window(2, "Browser", "Other window", "http://127.0.0.1/o1");
  // A plain page framing a listed one, which its pictures leave blank.
  auto hostPage = window(1, "Browser", "Host page", "http://127.0.0.1/h1");
  hostPage.blanked = {Rect{10, 200, 400, 300}};
  const auto soonPage = window(1, "Browser", "Soon listed", "http://soon.example/s1");
  const auto longPage = window(1, "Browser", "Listed long", "http://listed.example/b4");
  const std::string longWords = "Listed long: foxlonghushmoss\nits second line\nits third line\nits fourth line";
  struct Step {
    FocusReading page;
    std::optional<std::string> shows;  // what its pictures show (unset: itself)
    std::string scene;                 // what else they show
    bool listSoon = false;             // soon.example listed from this step on
  };
  struct Case {
    const char* name;
    std::vector<Step> before;
    std::string stale;  // what the next page's first pictures show
    std::string holds;  // the next page's moment at the end
    std::string framed = "";  // what a framed page shows where it is not left blank
    int staleBeats = 2;       // beats the next page's pictures show the page before
    std::string staleScene = "";  // what else they show then
    double clockBack = 0;         // the clock set back so far at the next page's second beat
  } cases[] = {
      // Stopped: another page's words taken for the next page (a kept-out one's but for the
      // last case).
      {"another browser window in front between", {{listedPage, {}, ""}, {otherPage, {}, ""}}, "Listed first", nextWords},
      {"the listed page's first picture blank",
       {{listedPage, "Blank", ""}, {listedPage, {}, ""}, {listedPage, {}, ""}, {listedPage, {}, ""}}, "Listed first", nextWords},
      {"the listed page's first picture the page before",
       {{plainPage, {}, ""}, {listedPage, "Plain first", ""}, {listedPage, {}, ""}, {listedPage, {}, ""}, {listedPage, {}, ""}},
       "Listed first", nextWords},
      {"a title-only page in front before",
       {{window(1, "Browser", "Quiet first", "http://quiet.example/q1"), {}, ""}}, "Quiet first", nextWords},
      {"the listed page scrolled while in front",
       {{listedPage, {}, ""}, {listedPage, {}, ""}, {listedPage, {}, " scrolled"}, {listedPage, {}, " scrolled"},
        {listedPage, {}, " scrolled"}, {listedPage, {}, " scrolled"}, {listedPage, {}, " scrolled"},
        {listedPage, {}, " scrolled"}},
       "Listed first", nextWords},
      {"a plain page framing a listed one before", {{hostPage, {}, ""}}, "Host page", nextWords, "#listed frame"},
      {"the listed page's picture with the pointer's link address over it", {{longPage, {}, ""}}, "Listed long", nextWords,
       "", 2, "#link"},
      {"the listed page's picture cut otherwise", {{longPage, {}, ""}}, "Listed long", nextWords, "", 2, "#cut"},
      {"a page listed while in front, the next painted 20 s later",
       {{soonPage, {}, ""}, {soonPage, {}, "", true}, {soonPage, {}, "", true}}, "Soon listed", nextWords, "", 10},
      {"a plain page before, the clock set back", {{plainPage, {}, ""}}, "Plain first", nextWords, "", 2, "", 100},
      // Kept: words that really are the next page's: reading as another window's page,
      // painted at once after a kept-out page not read yet or after one that framed a
      // listed page, or sharing some lines with the listed page before.
      {"reading as another window's page", {{otherPage, {}, ""}, {listedPage, {}, ""}}, "Other window",
       otherWords + "\n" + nextWords},
      {"painted at once after a blank listed page", {{listedPage, "Blank", ""}, {listedPage, {}, ""}, {listedPage, {}, ""}},
       "Tab after listed", nextWords},
      {"sharing two lines of a listed page's four", {{longPage, {}, ""}}, "Sharing", "Listed long: foxsharemoss\n"
       "its second line\nits third line\nits own fourth\nits own fifth", "", 16},
      {"painted at once after a page framing a listed one", {{hostPage, {}, ""}}, "Tab after listed", nextWords,
       "#listed frame"},
  };
  // Read again each beat, or as the daemon does: soon after a picture without words of
  // its own, then every 10 s.
  struct Timing {
    const char* name;
    double rereadSeconds;
    std::vector<double> retries;
  } timings[] = {{"each beat", 2, {}}, {"as the daemon", 10, {2, 4, 8}}};
  for (const auto& timing : timings)
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", read again " + timing.name);
    Rig rig(nullptr, timing.rereadSeconds, timing.retries);
    rig.rules->swap(ExclusionList({{ExclusionRule::Match::site("listed.example"), Treatment::block},
                                   {ExclusionRule::Match::site("quiet.example"), Treatment::titleOnly}}));
    rig.ocr->pages = {{"Listed first", listedWords}, {"Plain first", plainWords}, {"Other window", otherWords},
                      {"Tab after listed", nextWords}, {"Blank", ""}, {"Quiet first", "Quiet first: foxquietmoss"},
                      {"Host page", "Host page check: the word is foxhostwrenmoss"},
                      {"Soon listed", "Soon listed check: the word is foxsoonmoss"},
                      {"Listed long", longWords},
                      {"Listed long#link", longWords + "\n127.0.0.1/ff-b2.html"},
                      {"Listed long#cut", "Lsted lon: foxlonghushmoss\nits second line\nits third line\nits fourth line"},
                      {"Sharing", "Listed long: foxsharemoss\nits second line\nits third line\nits own fourth\nits own fifth"}};
    if (!c.framed.empty()) rig.camera->framed = {{"Host page", c.framed}};
    double t = 0;
    for (const auto& step : c.before) {
      if (step.listSoon)
        rig.rules->swap(ExclusionList({{ExclusionRule::Match::site("listed.example"), Treatment::block},
                                       {ExclusionRule::Match::site("soon.example"), Treatment::block}}));
      rig.camera->stillShows = step.shows;
      rig.camera->scene = step.scene;
      rig.beat(t += 2, step.page);
    }
    const std::string scene = rig.camera->scene;
    const auto next = window(1, "Browser", "Tab after listed", "http://127.0.0.1/ff-b2.html");
    for (int i = 0; i < 16; ++i) {
      if (i < c.staleBeats) {
        rig.camera->stillShows = c.stale;
        if (!c.staleScene.empty()) rig.camera->scene = c.staleScene;
      } else {
        rig.camera->stillShows.reset();
        rig.camera->scene.clear();
      }
      rig.beat(t += i == 1 ? 2 - c.clockBack : 2, next);
    }
    std::string holds = "(no moment)";
    for (const auto& m : rig.data->moments())
      if (m.title == "Tab after listed") holds = rig.data->text(m.id).value_or("");
    EXPECT_EQ(holds, c.holds);
    for (const auto& m : rig.data->moments()) {
      const std::string text = rig.data->text(m.id).value_or("");
      EXPECT_EQ(text.find("foxfirsthushmoss"), std::string::npos) << "a listed page's words stored: " << text;
      EXPECT_EQ(text.find("Listed first"), std::string::npos) << "a listed page's words stored: " << text;
      EXPECT_EQ(text.find("foxquietmoss"), std::string::npos) << "a title-only page's words stored: " << text;
      EXPECT_EQ(text.find("listed frame"), std::string::npos) << "a framed listed page's words stored: " << text;
      EXPECT_EQ(text.find("foxlonghushmoss"), std::string::npos) << "a listed page's words stored: " << text;
    }
    for (const auto& [id, frame] : rig.frames) {
      EXPECT_EQ(frame.find("shot:Listed first"), std::string::npos) << "a listed page's picture kept";
      EXPECT_EQ(frame.find("shot:Quiet first"), std::string::npos) << "a title-only page's picture kept";
      EXPECT_EQ(frame.find("listed frame"), std::string::npos) << "a framed listed page's picture kept";
    }
  }
}

}  // namespace
}  // namespace quorvan::engine
