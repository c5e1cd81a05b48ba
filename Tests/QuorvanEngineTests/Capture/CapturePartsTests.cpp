#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvanEngine/Capture/Cadence.h"
#include "QuorvanEngine/Capture/FocusGate.h"
#include "QuorvanEngine/Capture/FocusWriter.h"
#include "QuorvanEngine/Capture/FrameDedup.h"
#include "QuorvanEngine/Capture/FrameKeep.h"
#include "QuorvanEngine/Capture/FramedPages.h"
#include "QuorvanEngine/Capture/HoldSources.h"
#include "QuorvanEngine/Capture/MeetingLatch.h"
#include "QuorvanEngine/Capture/ScreenText.h"
#include "QuorvanEngine/Capture/UnreadableWindows.h"
#include "QuorvanEngine/Refs/Uri.h"
#include "QuorvanEngine/Privacy/ContentPolicies.h"
#include "QuorvanEngine/Privacy/IdentityPolicies.h"
#include "QuorvanEngine/Privacy/PrivacyUndecided.h"
#include "QuorvanEngineTests/Capture/CaptureFakes.h"

namespace quorvan::engine {
namespace {

using testing::window;

TEST(CaptureReading, KeySurfaceAndObservation) {
  auto plain = window(7, "Editor", "main.cpp");
  EXPECT_EQ(plain.key(), "win:bundle.Editor:7||main.cpp");
  EXPECT_EQ(plain.sub(), std::nullopt);
  EXPECT_EQ(plain.surface().host, std::nullopt);

  auto page = window(3, "Browser", "Docs", "https://WWW.Example.com/a?utm_source=x&b=1");
  EXPECT_EQ(page.surface().host, "www.example.com");
  ASSERT_TRUE(page.sub());
  EXPECT_EQ(page.key(), "win:bundle.Browser:3|url:" + page.sub()->description().substr(4) + "|Docs");

  auto broken = window(4, "Browser", "x", "not a url");
  EXPECT_EQ(broken.surface().host, std::nullopt);
  EXPECT_EQ(broken.surface().url, "not a url");

  auto term = window(5, "Term", "zsh", std::nullopt, Kind::terminal);
  EXPECT_EQ(term.observation({"cwd:/home", "session:claude-code:abc"}).sub, Sub::agent("claude-code", "abc"));
  EXPECT_EQ(term.observation({"session::abc"}).sub, std::nullopt);
  EXPECT_EQ(term.observation({"session:tool"}).sub, std::nullopt);
}

TEST(CaptureReading, UrlHostTable) {
  struct Case {
    const char* url;
    std::optional<std::string> host;
  } cases[] = {{"https://user:pw@Host.io:8080/p", "host.io"},
               {"http://[::1]:80/", "::1"},
               {"about:blank", std::nullopt},
               {"https:///nohost", std::nullopt},
               {"no scheme", std::nullopt},
               {"h://a b/", std::nullopt},
               {"https://Bank.Example./a b{c}", "bank.example"},
               {"https://WWW.B\xC3\xBC" "cher.example/", "www.xn--bcher-kva.example"},
               {"https://bank.example%2E/", "bank.example"},
               {"https://.../", std::nullopt},
               // a blob: or filesystem: address is of the origin it names
               {"blob:https://Mail.Example/3f2a-11", "mail.example"},
               {"BLOB:http://127.0.0.2:8000/x", "127.0.0.2"},
               {"filesystem:https://mail.example/temporary/a.pdf", "mail.example"},
               {"blob:null/3f2a", std::nullopt},
               {"data:text/html,<p>hi", std::nullopt},
               {"blobs://mail.example/", "mail.example"}};
  for (auto& c : cases) EXPECT_EQ(Uri::hostOf(c.url), c.host) << c.url;
  EXPECT_EQ(window(1, "Browser", "x", "HTTPS://Docs.Example.:443/").surface().host, "docs.example");
  EXPECT_EQ(window(1, "Browser", "x", "blob:https://docs.example/3f2a").surface().host, "docs.example");
}

TEST(CaptureCadence, WriteCloseSkipAndRetry) {
  Cadence c;
  const Instant t(10);
  EXPECT_EQ(c.onAway(t), CadenceEvent::skip());
  EXPECT_EQ(c.onSignal("a", t), CadenceEvent::write(t));
  EXPECT_EQ(c.onSignal("a", t), CadenceEvent::skip());
  EXPECT_EQ(c.onSignal("b", t), CadenceEvent::write(t));
  c.retry("a");
  EXPECT_EQ(c.onSignal("b", t), CadenceEvent::skip());
  c.retry("b");
  EXPECT_EQ(c.onSignal("b", t), CadenceEvent::write(t));
  EXPECT_EQ(c.onSignal(std::nullopt, Instant(11)), CadenceEvent::close(Instant(11)));
  EXPECT_EQ(c.onAway(t), CadenceEvent::skip());
}

// A title that changes on every beat starts a few moments, not one a beat; a change of
// window or page, a title changing now and then, and a window come back to, start one each.
TEST(CaptureCadence, ATitleChangingEveryBeatIsBoundedAndOtherChangesAreNot) {
  struct Beat {
    double at;
    std::string place, title;
  };
  struct Case {
    const char* what;
    std::vector<Beat> beats;
    std::size_t writes;
  };
  std::vector<Beat> churn, churnAndTabs, slow, twoWindows;
  for (int i = 0; i < 33; ++i) churn.push_back({2.0 * i, "w1|u1|", "tick " + std::to_string(i)});  // 65 s
  for (int i = 0; i < 33; ++i) churnAndTabs.push_back({2.0 * i, i % 2 ? "w1|u1|" : "w1|u2|", "tick " + std::to_string(i)});
  for (int i = 0; i < 6; ++i) slow.push_back({12.0 * i, "w1|u1|", "file " + std::to_string(i)});
  for (int i = 0; i < 10; ++i) twoWindows.push_back({2.0 * i, i % 2 ? "w1|u1|" : "w2|u1|", "t" + std::to_string(i)});
  const Case cases[] = {
      // bounded: the title alone changes, beat after beat
      {"a title changing 10 times a second for 65 s", churn, 9},
      // kept: every other change starts its moment
      {"a page changing with the title on every beat", churnAndTabs, 33},
      {"a title changing every 12 s", slow, 6},
      {"two windows taking turns", twoWindows, 10},
  };
  for (const auto& c : cases) {
    Cadence cadence;
    std::size_t writes = 0;
    for (const auto& b : c.beats)
      if (cadence.onSignal(b.place + b.title, Instant(b.at), b.place).kind == CadenceEvent::Case::write) ++writes;
    EXPECT_EQ(writes, c.writes) << c.what;
  }
  // Away and back: the window's moment starts again at once, churn or not.
  Cadence back;
  for (int i = 0; i < 5; ++i) back.onSignal("w1|u1|" + std::to_string(i), Instant(2.0 * i), "w1|u1|");
  EXPECT_EQ(back.onSignal("w1|u1|5", Instant(10), "w1|u1|"), CadenceEvent::skip());
  EXPECT_EQ(back.onAway(Instant(11)), CadenceEvent::close(Instant(11)));
  EXPECT_EQ(back.onSignal("w1|u1|6", Instant(12), "w1|u1|"), CadenceEvent::write(Instant(12)));
}

TEST(CaptureCadence, SwitchesAndUnion) {
  auto paused = std::make_shared<CaptureSwitch>(true, 5);
  auto running = std::make_shared<CaptureSwitch>(false, 5);
  EXPECT_EQ(paused->lastEnabledAt(), std::nullopt);
  EXPECT_EQ(running->lastEnabledAt(), 5);
  HaltUnion both({running, paused});
  EXPECT_TRUE(both.halted());
  paused->resume(9);
  EXPECT_FALSE(both.halted());
  paused->pause();
  EXPECT_EQ(paused->lastEnabledAt(), 9);
  EXPECT_FALSE(HaltUnion({}).halted());
  // A union keeps out while any hold the user chose holds, and defers while any other
  // does; a signal that names no source defers.
  auto pause = std::make_shared<CaptureSwitch>(false, 5), rules = std::make_shared<CaptureSwitch>(false, 5);
  HaltUnion tagged({HoldSources::tagged(HoldSource::pause, pause), HoldSources::tagged(HoldSource::rules, rules),
                    HoldSources::tagged(HoldSource::terms, nullptr)});
  struct Step {
    bool paused, rulesHeld, keepsOut, defers;
  };
  for (const auto& step : {Step{false, false, false, false}, Step{true, false, true, false}, Step{false, true, false, true},
                           Step{true, true, true, true}}) {
    step.paused ? pause->pause() : pause->resume(6);
    step.rulesHeld ? rules->pause() : rules->resume(6);
    EXPECT_EQ(tagged.halted(), step.paused || step.rulesHeld);
    EXPECT_EQ(tagged.keepsOut(), step.keepsOut) << step.paused << step.rulesHeld;
    EXPECT_EQ(tagged.defers(), step.defers) << step.paused << step.rulesHeld;
  }
  EXPECT_FALSE(paused->keepsOut());
  EXPECT_TRUE(paused->defers());
}

// A page framed by the window's page is judged as a page of its own: one the rules keep
// less than in full, or whose address cannot be read, is left blank where it lies, and
// the whole window is taken for it where its place is not known, with the trace and
// health naming the window; a framed page kept in full changes nothing, and one with no
// address of its own (about:blank, about:srcdoc, javascript:) or of no size belongs to
// the page that holds it.
TEST(CaptureFramedPages, AFramedPageIsJudgedAsAPageOfItsOwn) {
  using M = ExclusionRule::Match;
  const auto identity = std::make_shared<StrictestOf>(std::vector<std::shared_ptr<const IdentityPolicy>>{
      std::make_shared<UnreadableBrowser>([](const std::string& b) { return b == "firefox"; }),
      std::make_shared<ExclusionList>(std::vector<ExclusionRule>{{M::site("127.0.0.2"), Treatment::block},
                                                                 {M::site("usage.example"), Treatment::titleOnly}})});
  const std::string host = "http://127.0.0.1:8000/host.html", listed = "http://127.0.0.2:8000/mail.html",
                    plain = "http://127.0.0.1:8000/plain.html", usage = "https://usage.example/doc";
  const Rect box{100, 300, 900, 200}, other{100, 600, 300, 100}, none{100, 300, 0, 0};
  struct Case {
    const char* what;
    std::vector<FramedPage> frames;
    bool incognito;
    std::optional<std::string> url;  // the window's address as the gate is to see it
    std::vector<Rect> blanked;
  };
  const Case cases[] = {
      // kept as it is
      {"no frame", {}, false, host, {}},
      {"an unlisted page framing an unlisted one", {{plain, box}}, false, host, {}},
      {"a private window is kept out whole, whatever it frames", {{listed, box}}, true, host, {}},
      // the host page's own: no address of their own, or no size
      {"a zero-size frame of no address, of a listed site, of an unlisted one",
       {{std::nullopt, none}, {listed, none}, {plain, Rect{0, 0, 300, 0}}}, false, host, {}},
      {"a listed site's frame the browser marks as off the screen", {{listed, box, false}}, false, host, {}},
      {"an about:blank editor", {{"about:blank", box}}, false, host, {}},
      {"a srcdoc frame, and one nowhere known", {{"about:srcdoc", box}, {"about:srcdoc", std::nullopt}}, false, host, {}},
      {"a javascript: frame", {{"javascript:void(0)", other}, {"JavaScript:''", std::nullopt}}, false, host, {}},
      {"about:blank with a fragment, nowhere known", {{"about:blank#top", std::nullopt}}, false, host, {}},
      {"a data: frame the host page wrote, and a blob: one of its own site",
       {{"data:text/html,<p>hi", box}, {"blob:http://127.0.0.1:8000/3f2a", other}}, false, host, {}},
      // the framed page left out
      {"an unlisted page framing a listed site", {{listed, box}, {plain, other}}, false, host, {box}},
      {"a usage-only site framed", {{usage, box}}, false, host, {box}},
      {"a framed page whose address cannot be read", {{std::nullopt, other}}, false, host, {other}},
      {"two framed pages left out", {{listed, box}, {std::nullopt, other}}, false, host, {box, other}},
      {"a listed site's blob: and filesystem: frames",
       {{"blob:http://127.0.0.2:8000/3f2a", box}, {"Filesystem:http://127.0.0.2:8000/temporary/a", other}}, false,
       host, {box, other}},
      {"a listed site beside the host's own frames", {{"about:srcdoc", other}, {listed, box}, {"about:blank", none}},
       false, host, {box}},
      // the whole window taken for the framed page
      {"a listed site framed nowhere known", {{listed, std::nullopt}, {listed, box}}, false, listed, {}},
      {"a framed page of no address that can be read, nowhere known", {{std::nullopt, std::nullopt}}, false,
       std::nullopt, {}},
      {"a listed site whose extents the browser has not worked out", {{listed, Rect{-1, -1, -1, -1}}}, false, listed, {}},
  };
  for (const auto& c : cases) {
    FocusReading r;
    r.bundleID = "firefox";
    r.kind = Kind::browser;
    r.title = "Host - Mozilla Firefox";
    r.url = host;
    r.incognito = c.incognito;
    r.frames = c.frames;
    std::string why = "stale";
    const auto judged = FramedPages::judged(r, *identity, &why);
    EXPECT_EQ(judged.url, c.url) << c.what;
    EXPECT_EQ(judged.blanked, c.blanked) << c.what;
    EXPECT_EQ(why.empty(), c.url == host) << c.what << ": " << why;
    // Whatever the frames, the gate then keeps of the window what its page allows.
    const auto treatment = identity->identityTreatment(judged.surface());
    EXPECT_EQ(treatment, c.url == host ? Treatment::full : Treatment::block) << c.what;
  }
  // A listed page's own frames are kept out with it.
  FocusReading listedHost;
  listedHost.bundleID = "firefox";
  listedHost.kind = Kind::browser;
  listedHost.url = listed;
  listedHost.frames = {{"about:srcdoc", box}, {"about:blank", std::nullopt}};
  EXPECT_EQ(identity->identityTreatment(FramedPages::judged(listedHost, *identity).surface()), Treatment::block);

  // The capture beat's source judges every reading it hands on, and names in health a
  // window it keeps out whole while it stays so, and no longer once its framed page is
  // placed or the window is gone.
  struct One final : WindowSource {
    FocusReading r;
    std::optional<FocusReading> focused() override { return r; }
    std::vector<FocusReading> all() override { return {r, r}; }
  };
  FramedPages::keptOut().forget();
  auto inner = std::make_shared<One>();
  inner->r.window = WindowID{"firefox", 41};
  inner->r.app = "Firefox";
  inner->r.bundleID = "firefox";
  inner->r.kind = Kind::browser;
  inner->r.url = host;
  inner->r.frames = {{listed, box}};
  FramedPagesSource source(inner, identity);
  EXPECT_EQ(source.focused()->blanked, std::vector<Rect>{box});
  for (const auto& r : source.all()) EXPECT_EQ(r.blanked, std::vector<Rect>{box});
  EXPECT_EQ(FramedPages::keptOut().sentence(), "");
  inner->r.frames = {{listed, std::nullopt}};
  EXPECT_EQ(source.focused()->url, listed);
  EXPECT_EQ(FramedPages::keptOut().count(), 1);
  EXPECT_NE(FramedPages::keptOut().sentence().find("1 browser window is not recorded: a page it frames is kept out"),
            std::string::npos)
      << FramedPages::keptOut().sentence();
  inner->r.frames = {{listed, box}, {"about:srcdoc", std::nullopt}};
  (void)source.focused();
  EXPECT_EQ(FramedPages::keptOut().count(), 0);
  inner->r.frames = {{std::nullopt, std::nullopt}};
  (void)source.all();
  EXPECT_EQ(FramedPages::keptOut().count(), 1);
  inner->r.window.number = 42;  // the kept-out window closed; another on screen
  inner->r.frames = {};
  (void)source.all();
  EXPECT_EQ(FramedPages::keptOut().count(), 0);
}

TEST(CaptureMeetingLatch, DaemonValuesTable) {
  using S = MeetingLatch::Signal;
  struct Step {
    S signal;
    double at;
    std::optional<std::string> want;
  };
  const std::vector<std::vector<Step>> scripts{
      {{S::inCall("A"), 0, "A"}, {S::noCall(), 2, "A"}, {S::noCall(), 4, "A"}, {S::noCall(), 4.5, std::nullopt}},
      {{S::inCall("A"), 0, "A"}, {S::unknown(), 8, "A"}, {S::unknown(), 8.5, std::nullopt}},
      {{S::inCall("A"), 0, "A"}, {S::inCall("B"), 2, "A"}, {S::inCall("B"), 4, "A"}, {S::inCall("B"), 6, "A"}},
      {{S::inCall("A"), 0, "A"}, {S::inCall("B"), 9, "B"}},
      {{S::inCall("A"), 0, "A"}, {S::inCall("B"), 8, "A"}},
      {{S::hidden(), 0, std::nullopt}, {S::inCall("A"), 1, "A"}},
      {{S::inCall("A"), 0, "A"}, {S::hidden(), 2, "A"}, {S::hidden(), 10802, "A"}, {S::hidden(), 10803, std::nullopt}},
      {{S::inCall("A"), 0, "A"}, {S::hidden(), 2, "A"}, {S::inCall("A"), 10000, "A"}, {S::hidden(), 10002, "A"},
       {S::hidden(), 20802, "A"}},
  };
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    MeetingLatch latch(8, 4, 10800);
    for (const auto& step : scripts[i]) EXPECT_EQ(latch.update(step.signal, step.at), step.want) << "script " << i << " at " << step.at;
  }
}

TEST(CaptureMeetingLatch, BoxKeepsMeetingWhenStale) {
  MeetingBox box;
  EXPECT_EQ(box.snapshot(), (MeetingBox::Snapshot{false, std::nullopt}));
  box.update(Sequence::meeting("zoom", "1"));
  box.markStale();
  EXPECT_EQ(box.snapshot(), (MeetingBox::Snapshot{false, Sequence::meeting("zoom", "1")}));
  box.update(std::nullopt);
  EXPECT_EQ(box.snapshot(), (MeetingBox::Snapshot{true, std::nullopt}));
}

TEST(CaptureFocusWriter, RoutesAndIds) {
  using M = ExclusionRule::Match;
  Gate gate(std::make_shared<ExclusionList>(std::vector<ExclusionRule>{{M::app("bundle.Chat"), Treatment::titleOnly}}),
            std::make_shared<WordList>(std::vector<std::string>{"secret"}));
  auto store = std::make_shared<MomentStore>();
  auto well = std::make_shared<SeqWell>(10);
  FocusWriter writer(gate, store, well);
  FocusWriter other(gate, store, well);
  FocusWriter own(gate, store, 500);
  int texts = 0, boxes = 0, people = 0;
  auto readText = [&](std::string t) {
    return [&texts, t] {
      ++texts;
      return t;
    };
  };
  auto lineBoxes = [&] {
    ++boxes;
    return std::optional<std::vector<TextLine>>(std::vector<TextLine>{{"l", 0, 0, 1, 1}});
  };
  auto readPeople = [&] {
    ++people;
    return std::vector<MomentSighting>{{"Ann", std::nullopt, "tile"}};
  };

  auto priv = window(1, "Browser", "x", "https://a.io");
  priv.incognito = true;
  EXPECT_FALSE(writer.write(priv.observation(), Instant(1), "f", std::nullopt, {}, readText("t"), lineBoxes, readPeople));
  EXPECT_EQ(texts + boxes + people, 0);

  EXPECT_FALSE(writer.write(window(2, "Ed", "x").observation(), Instant(1), "f", std::nullopt, {}, readText("a secret"), lineBoxes, readPeople));
  EXPECT_EQ(texts, 1);

  auto chat = writer.write(window(3, "Chat", "general").observation(), Instant(2), "frame", std::nullopt, {"channel:x"},
                           readText("t"), lineBoxes, readPeople);
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->id, 10);
  EXPECT_EQ(chat->route, Route::titleOnly);
  EXPECT_EQ(chat->frame, std::nullopt);
  EXPECT_EQ(texts, 1);
  EXPECT_EQ(boxes + people, 0);
  EXPECT_EQ(store->text(10), std::nullopt);

  auto ed = other.write(window(4, "Ed", "main").observation(), Instant(3), "frame", Sequence::meeting("zoom", "1"), {},
                        readText("code"), lineBoxes, readPeople);
  ASSERT_TRUE(ed);
  EXPECT_EQ(ed->id, 11);
  EXPECT_EQ(ed->frame, "frame");
  EXPECT_EQ(ed->focusState, FocusState::live);
  EXPECT_EQ(store->text(11), "code");
  EXPECT_EQ(store->people(11), (std::vector<std::string>{"Ann"}));
  EXPECT_EQ(own.write(window(5, "Ed", "b").observation(), Instant(4), std::nullopt, std::nullopt, {}, readText("c"), lineBoxes, readPeople)->id, 500);
  EXPECT_EQ(well->draw(), 12);
}

// A blocked word in the place a window names (a terminal's folder, an editor's file, a
// page's address) keeps the window out, and a folder or file ref holding one is not
// stored; the letters inside a longer name are another word.
TEST(CaptureFocusWriter, APlaceHoldingABlockedWordKeepsTheWindowAndItsRefsOut) {
  Gate gate(std::make_shared<ExclusionList>(), std::make_shared<WordList>(std::vector<std::string>{"orchidvale"}));
  auto store = std::make_shared<MomentStore>();
  FocusWriter writer(gate, store, 1);
  struct Case {
    const char* what;
    std::optional<Sub> sub;
    bool kept;
  } cases[] = {
      {"a terminal in the folder", Sub::cwd("/home/ana/work/orchidvale-app"), false},
      {"an editor on a file in it", Sub::file("/home/ana/work/orchidvale-app", "src/main.cpp"), false},
      {"a page whose address holds it", Sub::url("https://git.example/projects/orchidvale/settings"), false},
      {"a folder whose name only holds its letters", Sub::cwd("/home/ana/work/orchidvalestudio"), true},
      {"another folder", Sub::cwd("/home/ana/notes"), true},
      {"no place at all", std::nullopt, true},
  };
  std::int64_t n = 0;
  for (const auto& c : cases) {
    const WindowObservation seen{WindowID{"bundle.Term", ++n}, "Term", Kind::terminal, c.sub,
                                 Surface{"bundle.Term", std::nullopt, std::nullopt, "zsh", false}, std::nullopt};
    const auto kept = writer.write(seen, Instant(static_cast<double>(n)), std::nullopt, std::nullopt,
                                   {"cwd:/home/ana/work/orchidvale-app", "file:/home/ana/notes/todo.md", "channel:x"},
                                   [] { return std::string("make test"); }, nullptr, nullptr);
    EXPECT_EQ(kept.has_value(), c.kept) << c.what;
    if (kept) {
      EXPECT_EQ(store->refs(kept->id), (std::vector<std::string>{"file:/home/ana/notes/todo.md", "channel:x"})) << c.what;
    }
  }
}

TEST(CaptureFocusWriter, FrameKeepAndDedup) {
  EXPECT_FALSE(FrameKeep::enabled(std::nullopt));
  EXPECT_TRUE(FrameKeep::enabled(std::string("true")));
  EXPECT_FALSE(FrameKeep::enabled(std::string("TRUE")));
  EXPECT_FALSE(FrameKeep::enabled(std::string("1")));
  FrameDedup dedup;
  int minted = 0;
  auto mint = [&] { return "ref" + std::to_string(++minted); };
  const WindowID w{"b", 1};
  EXPECT_EQ(dedup.frame(w, 7, Sub::url("u"), mint), (FrameDedup::Answer{"ref1", true}));
  EXPECT_EQ(dedup.frame(w, 7, Sub::url("u"), mint), (FrameDedup::Answer{"ref1", false}));
  EXPECT_EQ(dedup.frame(w, 8, Sub::url("u"), mint), (FrameDedup::Answer{"ref2", true}));
  EXPECT_EQ(dedup.frame(w, 8, std::nullopt, mint), (FrameDedup::Answer{"ref3", true}));
  EXPECT_EQ(minted, 3);
  EXPECT_EQ(ScreenText::joined({{"a", 0, 0, 0, 0}, {"b", 0, 0, 0, 0}}), "a\nb");
}

// The ledger of browser windows left unrecorded for want of a page address: what health
// says of them, and that a window read again leaves it.
TEST(UnreadableWindows, CountsEachWindowOnceUntilItsAddressReadsOrItClosesAndStaysBounded) {
  UnreadableWindows::forget();
  EXPECT_EQ(UnreadableWindows::sentence(), "");
  UnreadableWindows::note(11, "Chromium", "no accessible frame of the browser matches the window");
  UnreadableWindows::note(11, "Chromium", "no accessible frame of the browser matches the window");
  EXPECT_EQ(UnreadableWindows::count(), 1);
  EXPECT_EQ(UnreadableWindows::sentence(),
            "1 browser window is not recorded: its page address cannot be read (Chromium: no accessible frame of the "
            "browser matches the window)");
  // A second window, with another reason: both counted, the latest reason said.
  UnreadableWindows::note(12, "Firefox ESR", "the page has no address yet");
  EXPECT_EQ(UnreadableWindows::count(), 2);
  EXPECT_EQ(UnreadableWindows::sentence(),
            "2 browser windows are not recorded: their page address cannot be read (Firefox ESR: the page has no "
            "address yet)");
  // Read again: no longer counted; a window never noted is left alone.
  UnreadableWindows::read(11);
  UnreadableWindows::read(99);
  EXPECT_EQ(UnreadableWindows::count(), 1);
  // Closed: forgotten once the windows on screen are told, the others kept.
  UnreadableWindows::note(13, "Chromium", "the page has no address yet");
  UnreadableWindows::keepOnly({12, 14});
  EXPECT_EQ(UnreadableWindows::count(), 1);
  UnreadableWindows::read(12);
  EXPECT_EQ(UnreadableWindows::sentence(), "");
  // Bounded: the oldest windows go first.
  for (std::int64_t w = 0; w < static_cast<std::int64_t>(UnreadableWindows::kept) + 10; ++w)
    UnreadableWindows::note(w, "Chromium", "the window names no process");
  EXPECT_EQ(UnreadableWindows::count(), static_cast<std::int64_t>(UnreadableWindows::kept));
  UnreadableWindows::read(0);  // gone with the bound already
  EXPECT_EQ(UnreadableWindows::count(), static_cast<std::int64_t>(UnreadableWindows::kept));
  UnreadableWindows::forget();
}

}  // namespace
}  // namespace quorvan::engine

#include "QuorvanEngine/Capture/CaptureCanvas.h"

namespace quorvan::engine {
namespace {

TEST(CaptureCanvasSizes, PointsToPixels) {
  using P = std::pair<std::int64_t, std::int64_t>;
  EXPECT_EQ(CaptureCanvas::pixels(0.4, 100, 2), P(1, 200));
  EXPECT_EQ(CaptureCanvas::pixels(std::nan(""), 1e300, 2), P(1, 1));
  EXPECT_EQ(CaptureCanvas::pointPixelScale(144.0), 2);
  EXPECT_EQ(CaptureCanvas::pointPixelScale(72.0), 1);
  EXPECT_EQ(CaptureCanvas::pointPixelScale(std::nullopt), 1);
  EXPECT_EQ(CaptureCanvas::dpi(2), 144);
}

// The ledger of browser windows taken as private because their private-window check
// could not decide: health names such a window while it is so, and no longer once its
// check decides, it closes, or it has gone unchecked past the hold.
class PrivacyUndecidedLedger : public ::testing::Test {
 protected:
  void SetUp() override {
    PrivacyUndecided::forget();
    PrivacyUndecided::useClock([this] { return now; });
  }
  void TearDown() override {
    PrivacyUndecided::useClock({});
    PrivacyUndecided::forget();
  }
  double now = 1000;
};

// One table, what must leave and what must stay: window 7 could not be judged, then one
// thing happens to it while window 8 (another undecided window, checked on every listing)
// stays on screen.
TEST_F(PrivacyUndecidedLedger, AWindowIsNamedWhileItIsUndecidedAndOnScreenAndNoLonger) {
  constexpr double hold = PrivacyUndecided::heldFor;
  struct Case {
    const char* what;
    bool closed;       // window 7 is not among the windows on screen at the next listing
    bool decided;      // window 7's check decided at a later reading
    double unchecked;  // seconds without a check of window 7
    bool recheck;      // then window 7 was checked again and still could not decide
    bool named;        // health names window 7
  };
  const Case cases[] = {
      {"still on screen, just checked", false, false, 0, false, true},
      {"still on screen, checked within the hold", false, false, hold - 1, false, true},
      {"checked again past one hold, still undecided", false, false, hold - 1, true, true},
      {"its process ended and its window closed", true, false, 0, false, false},
      {"its check decided (the program reads again)", false, true, 0, false, false},
      {"not checked for longer than the hold", false, false, hold + 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PrivacyUndecided::forget();
    now = 1000;
    PrivacyUndecided::note(7, "Firefox ESR", "the browser's program could not be read");
    PrivacyUndecided::note(8, "Chromium", "an unknown failure");
    if (c.decided) PrivacyUndecided::decided(7);
    now += c.unchecked;
    PrivacyUndecided::note(8, "Chromium", "an unknown failure");
    if (c.recheck) {
      PrivacyUndecided::note(7, "Firefox ESR", "the browser's program could not be read");
      now += hold - 1;
      PrivacyUndecided::note(8, "Chromium", "an unknown failure");
    }
    PrivacyUndecided::keepOnly(c.closed ? std::set<std::int64_t>{8, 9} : std::set<std::int64_t>{7, 8, 9});
    EXPECT_EQ(PrivacyUndecided::count(), c.named ? 2 : 1);
    // The other window stays named whatever befell window 7.
    EXPECT_NE(PrivacyUndecided::sentence(), "");
  }
}

TEST_F(PrivacyUndecidedLedger, HealthsSentenceCountsTheWindowsNamesTheLatestAndIsBounded) {
  EXPECT_EQ(PrivacyUndecided::sentence(), "");
  PrivacyUndecided::note(7, "Firefox ESR", "the browser's program could not be read");
  PrivacyUndecided::note(7, "Firefox ESR", "the browser's program could not be read");
  EXPECT_EQ(PrivacyUndecided::sentence(),
            "1 browser window is taken as private and not recorded: its private-window check could not decide "
            "(Firefox ESR: the browser's program could not be read)");
  PrivacyUndecided::note(8, "Chromium", "an unknown failure");
  EXPECT_EQ(PrivacyUndecided::sentence(),
            "2 browser windows are taken as private and not recorded: their private-window check could not decide "
            "(Chromium: an unknown failure)");
  // Checked again, window 7 is the latest.
  PrivacyUndecided::note(7, "Firefox ESR", "the browser's program could not be read");
  EXPECT_NE(PrivacyUndecided::sentence().find("(Firefox ESR: "), std::string::npos);
  PrivacyUndecided::decided(99);  // never noted: nothing changes
  EXPECT_EQ(PrivacyUndecided::count(), 2);
  for (std::int64_t w = 100; w < 100 + static_cast<std::int64_t>(PrivacyUndecided::kept) + 10; ++w)
    PrivacyUndecided::note(w, "Chromium", "an unknown failure");
  EXPECT_EQ(PrivacyUndecided::count(), static_cast<std::int64_t>(PrivacyUndecided::kept));
  PrivacyUndecided::keepOnly({});
  EXPECT_EQ(PrivacyUndecided::sentence(), "");
}

// --- the focused window read again only when the screen may have changed ----------

// A window source that counts its reads.
struct CountingSource final : WindowSource {
  std::optional<FocusReading> front;
  int reads = 0;
  std::optional<FocusReading> focused() override {
    ++reads;
    return front;
  }
  std::vector<FocusReading> all() override { return front ? std::vector<FocusReading>{*front} : std::vector<FocusReading>{}; }
};

// The display's count as a test moves it; following a new window moves it, as the
// live watch does.
struct FakeChanges final : ScreenChanges {
  std::optional<std::uint64_t> count = 0;
  std::int64_t followed = 0;
  std::optional<std::uint64_t> generation() override { return count; }
  void follow(std::int64_t w) override {
    if (w == followed) return;
    followed = w;
    if (count) ++*count;
  }
};

FocusReading privateUnknown() {
  auto r = window(5, "Mystery", "Unknown");
  r.privacyUnknown = true;
  return r;
}

// What happens between two beats, and whether the second beat reads the window again.
TEST(FocusGate, ReadsAgainOnlyWhenTheScreenMayHaveChanged) {
  struct Case {
    const char* what;
    std::optional<FocusReading> front;
    // Between the beats: move the display's count, let seconds pass, lose the watch.
    bool moved;
    double seconds;
    bool watchLost;
    bool readsAgain;
  };
  const std::vector<Case> cases{
      // Must read again.
      {"the active window, the window list or the window's name changed", window(1, "Editor", "a.txt"), true, 1, false, true},
      {"the backstop passed with nothing told", window(1, "Editor", "a.txt"), false, FocusGate::defaultBackstopSeconds, false, true},
      {"the clock went back", window(1, "Editor", "a.txt"), false, -5, false, true},
      {"the watch broke (every beat reads, as before)", window(1, "Editor", "a.txt"), false, 1, true, true},
      {"a browser: two tabs of one title switch with no event", window(2, "Browser", "Docs", "https://a.example/"), false, 1,
       false, true},
      {"a window whose privacy could not be told", privateUnknown(), false, 1, false, true},
      // Must not read again.
      {"nothing moved: an app window", window(1, "Editor", "a.txt"), false, 1, false, false},
      {"nothing moved: a terminal", window(3, "Terminal", "~/src", std::nullopt, Kind::terminal), false, 20, false, false},
      {"nothing moved: no window in front", std::nullopt, false, 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto source = std::make_shared<CountingSource>();
    source->front = c.front;
    auto changes = std::make_shared<FakeChanges>();
    double now = 100;
    FocusGate gate(source, changes, FocusGate::defaultBackstopSeconds, [&] { return now; });
    // The first read follows the window, which moves the count once: the read after
    // it is taken afresh, with the follow in place.
    ASSERT_EQ(gate.focused(), c.front);
    ASSERT_EQ(gate.focused(), c.front);
    const int settled = source->reads;
    if (c.front) {
      EXPECT_EQ(changes->followed, c.front->window.number);
    }
    if (c.moved) ++*changes->count;
    if (c.watchLost) changes->count.reset();
    now += c.seconds;
    EXPECT_EQ(gate.focused(), c.front);
    EXPECT_EQ(source->reads > settled, c.readsAgain);
  }
}

// The reading served while nothing moves is the one taken last, and a change made
// while a read runs is not lost: the count is taken before the read.
TEST(FocusGate, ServesTheLastReadingAndNeverMissesAChangeDuringARead) {
  auto changes = std::make_shared<FakeChanges>();
  struct RacingSource final : WindowSource {
    std::shared_ptr<FakeChanges> changes;
    std::optional<FocusReading> front;
    bool renameDuringRead = false;
    int reads = 0;
    std::optional<FocusReading> focused() override {
      ++reads;
      auto out = front;
      if (renameDuringRead) {
        front->title = "renamed";
        ++*changes->count;
        renameDuringRead = false;
      }
      return out;
    }
    std::vector<FocusReading> all() override { return {}; }
  };
  auto source = std::make_shared<RacingSource>();
  source->changes = changes;
  source->front = window(1, "Editor", "first");
  double now = 0;
  FocusGate gate(source, changes, 30, [&] { return now; });
  gate.focused();
  EXPECT_EQ(gate.focused()->title, "first");
  const int reads = source->reads;
  EXPECT_EQ(gate.focused()->title, "first");
  EXPECT_EQ(source->reads, reads);

  // The title changes while the read after a switch runs: that read's answer is old,
  // and the next beat reads again and sees the new title.
  ++*changes->count;
  source->renameDuringRead = true;
  EXPECT_EQ(gate.focused()->title, "first");
  EXPECT_EQ(gate.focused()->title, "renamed");
}

}  // namespace
}  // namespace quorvan::engine
