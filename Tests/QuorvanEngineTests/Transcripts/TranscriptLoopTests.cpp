#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Fixtures/AgentLines.h"
#include "QuorvanEngine/Capture/Cadence.h"
#include "QuorvanEngine/Capture/HoldSources.h"
#include "QuorvanEngine/Capture/HoldTimeline.h"
#include "QuorvanEngine/Capture/TranscriptWriter.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/Privacy/ContentPolicies.h"
#include "QuorvanEngine/Transcripts/PausedAgentLines.h"
#include "QuorvanEngine/Transcripts/TranscriptLoop.h"
#include "QuorvanEngine/Transcripts/TranscriptPassGuard.h"
#include "QuorvanEngineTests/Data/FakeStore.h"
#include "QuorvanEngineTests/Transcripts/TranscriptFixtures.h"

namespace quorvan::engine {
namespace {

using namespace testing;

constexpr double kLoopT0 = 1'800'000'000;

std::string userLine(double at, const std::string& text) { return quorvan::testing::claudeUserLine(kLoopT0 + at, text); }

struct LoopRig {
  std::shared_ptr<FixtureTranscriptSource> source = std::make_shared<FixtureTranscriptSource>();
  double now = kLoopT0;
  std::shared_ptr<DataStore> data;
  std::shared_ptr<MomentStore> moments;
  std::shared_ptr<TableIdentityPolicy> identity = std::make_shared<TableIdentityPolicy>();
  std::shared_ptr<WordContentPolicy> content = std::make_shared<WordContentPolicy>();
  std::shared_ptr<HaltSwitch> halt = std::make_shared<HaltSwitch>();
  std::shared_ptr<SeqWell> seq;
  HopQueue applyQ, commitQ;
  std::shared_ptr<TranscriptTailer> tailer;
  std::shared_ptr<TranscriptWriter> writer;
  std::unique_ptr<TranscriptLoop> loop;

  explicit LoopRig(std::shared_ptr<DataStore> store = std::make_shared<InMemoryDataStore>(), std::int64_t seqStart = 1,
                   std::shared_ptr<FixtureTranscriptSource> src = nullptr, bool enabled = true)
      : data(std::move(store)), moments(std::make_shared<MomentStore>(data)), seq(std::make_shared<SeqWell>(seqStart)) {
    if (src) source = std::move(src);
    tailer = std::make_shared<TranscriptTailer>(source, TranscriptTailer::shippedReadLimit,
                                                TranscriptTailer::shippedRereadBytesPerPoll, std::nullopt,
                                                [this] { return now; });
    writer = std::make_shared<TranscriptWriter>(Gate{identity, content}, moments, seq, TranscriptWriter::shippedAppNames());
    loop = std::make_unique<TranscriptLoop>(tailer, writer, applyQ.hop(), commitQ.hop(), halt, enabled,
                                            TranscriptLoop::shippedProfiles([this] { return now; }), TranscriptLoop::shippedTitles());
  }
  void tickAndSettle() {
    loop->tick();
    applyQ.drain();
    commitQ.drain();
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& m : data->moments()) out.push_back(data->text(m.id).value_or(""));
    return out;
  }
};

TEST(TranscriptLoop, YoungSessionBecomesMomentsWithItsFirstQuestion) {
  LoopRig r;
  r.source->add("claude", "s1", "/p/s1.jsonl", userLine(0, "why is it red") + userLine(5, "second"),
                static_cast<std::int64_t>(kLoopT0 - 2), static_cast<std::int64_t>(kLoopT0 - 10));
  r.now = kLoopT0 + 20;
  r.tickAndSettle();
  ASSERT_EQ(r.texts(), std::vector<std::string>{"User: why is it red\nUser: second"});
  auto m = r.data->moments().front();
  EXPECT_EQ(m.title, "s1");
  auto facts = r.data->sessionFacts({"session:claude:s1"});
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts.begin()->second.title, "why is it red");  // filled from the first question
  EXPECT_FALSE(r.tailer->isStaged("/p/s1.jsonl"));
  // A titled session (a custom-title line) gives that title instead.
  r.source->append("/p/s1.jsonl", R"({"type":"custom-title","customTitle":"Red build"})" "\n" + userLine(30, "third"),
                   static_cast<std::int64_t>(kLoopT0 + 30));
  r.tickAndSettle();
  facts = r.data->sessionFacts({"session:claude:s1"});
  EXPECT_EQ(facts.begin()->second.title, "Red build");
}

TEST(TranscriptLoop, DisabledHaltedUnparsedAndBackdatedDeltas) {
  {
    LoopRig r(std::make_shared<InMemoryDataStore>(), 1, nullptr, false);
    r.source->add("claude", "s", "/s", "", 0, 0);
    r.tickAndSettle();
    EXPECT_EQ(r.source->listings, 0);
  }
  LoopRig r;
  r.halt->on = true;
  r.tickAndSettle();
  EXPECT_EQ(r.source->listings, 0);
  r.halt->on = false;
  const auto old = static_cast<std::int64_t>(kLoopT0 - 3600);
  r.source->add("gemini", "g", "/g", "", old, old);
  r.source->add("claude", "s", "/s", "", old, old);
  r.tickAndSettle();
  r.source->append("/g", "anything\n", old + 1);
  // A young session's copy of old history, dated before its enrolment, is dropped.
  r.source->add("claude", "y", "/y", userLine(-3600, "copied history"), static_cast<std::int64_t>(kLoopT0),
                static_cast<std::int64_t>(kLoopT0));
  r.source->append("/s", "not json\n", old + 1);
  r.tickAndSettle();
  EXPECT_TRUE(r.texts().empty());
  EXPECT_FALSE(r.tailer->isStaged("/g"));
  EXPECT_FALSE(r.tailer->isStaged("/s"));
  EXPECT_FALSE(r.tailer->isStaged("/y"));
  // A Cursor line is dated when parsed: never under a floor in the past.
  r.source->add("cursor", "k", "/k", "", old, old);
  r.tickAndSettle();
  r.source->append("/k", R"({"role":"user","message":{"content":[{"type":"text","text":"hello cursor"}]}})" "\n", old + 2);
  r.tickAndSettle();
  EXPECT_EQ(r.texts(), std::vector<std::string>{"User: hello cursor"});
}

// A Claude line with the agent's own id, as Claude Code writes it.
std::string idLine(double at, const std::string& text) {
  return R"({"type":"user","timestamp":")" + quorvan::testing::isoUTC(kLoopT0 + at) + R"(","uuid":"id-)" + text +
         R"(","message":{"content":")" + text + "\"}}\n";
}

TEST(TranscriptLoop, EveryLineOfAFileAsItChangesIsStoredOnce) {
  // An old file (its history is never imported) followed from its end; a1..a3 are
  // appended and stored; then the file changes. Every line it ever held after its
  // enrolment is stored exactly once; history from before the enrolment never is,
  // even when a rewrite brings it back.
  const std::string history = idLine(-7200, "h1") + idLine(-7100, "h2");
  const std::string stored = idLine(1, "a1") + idLine(2, "a2") + idLine(3, "a3");
  struct Case {
    const char* name;
    std::string bytes;  // the file after the change
    bool newInode;
    double clockAfter;    // the clock when the change is read
    std::vector<std::string> want;
    // What the file holds when one poll comes between its truncation and its rewrite
    // (a writer that empties the file, then writes it again in pieces).
    std::optional<std::string> between = std::nullopt;
  };
  const std::vector<std::string> a{"a1", "a2", "a3"};
  const auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> all = a;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const std::vector<Case> cases{
      {"append", history + stored + idLine(20, "a4"), false, kLoopT0 + 30, with({"a4"})},
      {"truncated shorter", idLine(1, "a1") + idLine(20, "b1"), false, kLoopT0 + 30, with({"b1"})},
      {"truncated and written longer",
       stored + idLine(20, "c1") + idLine(21, "c2") + idLine(22, "c3") + idLine(23, "c4") + idLine(24, "c5") +
           idLine(25, "c6") + idLine(26, "c7"),
       false, kLoopT0 + 30, with({"c1", "c2", "c3", "c4", "c5", "c6", "c7"})},
      {"rewritten at the same size", history + idLine(1, "a1") + idLine(2, "a2") + idLine(3, "d3"), false,
       kLoopT0 + 30, with({"d3"})},
      {"replaced with its history brought back", history + stored + idLine(20, "e1"), true, kLoopT0 + 30,
       with({"e1"})},
      // Appended after enrolment while the clock was set back an hour: new all the same.
      {"appended with the clock set back", history + stored + idLine(-3600, "f1"), false, kLoopT0 - 3590,
       with({"f1"})},
      {"truncated, seen empty, then written with its lines and more", stored + idLine(20, "g1") + idLine(21, "g2"),
       false, kLoopT0 + 30, with({"g1", "g2"}), std::string()},
      {"truncated, seen half written, then written whole", stored + idLine(20, "k1"), false, kLoopT0 + 30,
       with({"k1"}), idLine(1, "a1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopRig r;
    const auto old = static_cast<std::int64_t>(kLoopT0 - 3600);
    r.source->add("claude", "s", "/s.jsonl", history, old, old);
    r.tickAndSettle();
    r.source->append("/s.jsonl", stored, static_cast<std::int64_t>(kLoopT0 + 5));
    r.now = kLoopT0 + 10;
    r.tickAndSettle();
    ASSERT_EQ(r.data->moments().size(), 1u);
    if (c.newInode) {
      r.source->replace("/s.jsonl", c.bytes, static_cast<std::int64_t>(c.clockAfter));
    } else {
      if (c.between) {
        r.source->files_["/s.jsonl"].bytes = *c.between;
        r.source->files_["/s.jsonl"].mtime = static_cast<std::int64_t>(c.clockAfter) - 1;
        r.now = c.clockAfter - 1;
        r.tickAndSettle();
      }
      r.source->files_["/s.jsonl"].bytes = c.bytes;
      r.source->files_["/s.jsonl"].mtime = static_cast<std::int64_t>(c.clockAfter);
    }
    r.now = c.clockAfter;
    r.tickAndSettle();
    r.tickAndSettle();  // nothing more comes of a second look
    std::vector<std::string> lines;
    for (const auto& t : r.texts()) {
      std::size_t from = 0;
      for (std::size_t nl; (nl = t.find('\n', from)) != std::string::npos; from = nl + 1)
        lines.push_back(t.substr(from, nl - from));
      lines.push_back(t.substr(from));
    }
    std::vector<std::string> want;
    for (const auto& w : c.want) want.push_back("User: " + w);
    std::sort(lines.begin(), lines.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(lines, want);
  }
}

// Five batches: each line is just under a third of the 64 KiB limit... one line per batch.
std::string fiveBatches(double base) {
  std::string out;
  for (int i = 0; i < 5; ++i) out += userLine(base + i, std::string(40000, static_cast<char>('a' + i)));
  return out;
}

TEST(TranscriptLoop, HaltMidFileRollsBackAndNothingIsWrittenTwice) {
  LoopRig r;
  const auto old = static_cast<std::int64_t>(kLoopT0 - 3600);
  r.source->add("claude", "s", "/s", "", old, old);
  r.tickAndSettle();
  r.source->append("/s", fiveBatches(60), old + 1);
  r.loop->tick();
  // Halt asks: before the delta (1), then before each batch; the third batch sees the halt.
  r.halt->asks = 0;
  r.halt->haltAfterAsks = 2;
  r.applyQ.drain();
  r.commitQ.drain();
  EXPECT_EQ(r.data->moments().size(), 2u);
  EXPECT_FALSE(r.tailer->isStaged("/s"));
  r.halt->haltAfterAsks = -1;
  r.tickAndSettle();
  auto texts = r.texts();
  ASSERT_EQ(texts.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(texts[i][6], static_cast<char>('a' + i)) << i;
  // A halt between deltas rolls back that delta and every later one.
  r.source->add("claude", "t", "/t", "", old, old);
  r.tickAndSettle();
  r.source->append("/s", userLine(100, "s more"), old + 2);
  r.source->append("/t", userLine(100, "t more"), old + 2);
  r.halt->asks = 0;
  r.halt->haltAfterAsks = 2;  // tick start, first delta pass; the second delta sees the halt
  r.loop->tick();
  r.halt->haltAfterAsks = -1;
  r.tickAndSettle();
  r.tickAndSettle();
  texts = r.texts();
  ASSERT_EQ(texts.size(), 7u);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "User: s more"), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "User: t more"), 1);
}

// Each hold as its source means it. What an agent writes while a hold the user chose
// lasts is passed over for good: never stored, not after the hold nor after a restart,
// and counted once however many polls pass over it; so is what it writes during such a
// hold that came and went between two polls (the timeline keeps it). What it writes
// while any other hold lasts is stored once the hold passes.
TEST(TranscriptLoop, WhatIsWrittenDuringAHoldIsPassedOverOrStoredLaterAsItsSourceMeans) {
  struct Case {
    HoldSource source;
    bool storedLater;
  };
  const Case cases[] = {
      // passed over: the user's choice
      {HoldSource::pause, false},
      {HoldSource::terms, false},
      // stored once the hold passes
      {HoldSource::screenLock, true},
      {HoldSource::rules, true},
      {HoldSource::diskWait, true},
      {HoldSource::keyringLocked, true},
      {HoldSource::migration, true},
      {HoldSource::storeFull, true},
  };
  ASSERT_EQ(std::size(cases), HoldSources::table.size());  // a row for every source the table decides
  const auto old = static_cast<std::int64_t>(kLoopT0 - 3600);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(HoldSources::name(c.source)));
    PausedAgentLines::forget();
    auto data = std::make_shared<InMemoryDataStore>();
    auto source = std::make_shared<FixtureTranscriptSource>();
    source->add("claude", "s", "/s", "", old, old);
    {
      LoopRig r(data, 1, source);
      const auto hold = std::make_shared<CaptureSwitch>(false, 0);
      r.loop = std::make_unique<TranscriptLoop>(r.tailer, r.writer, r.applyQ.hop(), r.commitQ.hop(),
                                                HoldSources::tagged(c.source, hold), true,
                                                TranscriptLoop::shippedProfiles([&r] { return r.now; }),
                                                TranscriptLoop::shippedTitles());
      // As the daemon keeps them: the holds the user chose, and only those, in the timeline.
      auto timeline = std::make_shared<HoldTimeline>([](const std::string&) { return true; }, [&r] { return r.now; });
      r.loop->judgeBy(timeline);
      if (c.source == HoldSource::pause || c.source == HoldSource::terms) {
        const auto chosen = c.source == HoldSource::pause ? ChosenHold::pause : ChosenHold::terms;
        hold->onEdge([timeline, chosen](bool on) { on ? timeline->begin(chosen) : timeline->end(chosen); });
      }
      auto at = [&](double t) { r.now = kLoopT0 + t; };
      r.tickAndSettle();
      source->append("/s", userLine(10, "before the hold"), old + 1);
      at(11);
      r.tickAndSettle();
      at(15);
      hold->pause();
      source->append("/s", userLine(20, "typed during the hold"), old + 2);
      at(21);
      r.tickAndSettle();
      at(22);
      r.tickAndSettle();
      EXPECT_EQ(r.texts(), std::vector<std::string>{"User: before the hold"});
      EXPECT_EQ(PausedAgentLines::count(), c.storedLater ? 0 : 1);
      at(25);
      hold->resume(r.now);
      source->append("/s", userLine(30, "after the hold"), old + 3);
      at(31);
      r.tickAndSettle();
      // A hold of a moment, begun and ended between two polls.
      at(35);
      hold->pause();
      source->append("/s", userLine(40, "typed in a brief hold"), old + 4);
      at(41);
      hold->resume(r.now);
      at(45);
      r.tickAndSettle();
      source->append("/s", userLine(50, "after the brief hold"), old + 5);
      at(51);
      r.tickAndSettle();
    }
    {
      LoopRig restarted(data, 50, source);
      restarted.now = kLoopT0 + 600;
      restarted.tickAndSettle();
    }
    std::vector<std::string> texts;
    for (const auto& m : data->moments()) texts.push_back(data->text(m.id).value_or(""));
    const std::vector<std::string> expected =
        c.storedLater ? std::vector<std::string>{"User: before the hold", "User: typed during the hold\nUser: after the hold",
                                                 "User: typed in a brief hold", "User: after the brief hold"}
                      : std::vector<std::string>{"User: before the hold", "User: after the hold", "User: after the brief hold"};
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(PausedAgentLines::count(), c.storedLater ? 0 : 2);
    if (!c.storedLater) {
      EXPECT_EQ(PausedAgentLines::count(c.source == HoldSource::pause ? ChosenHold::pause : ChosenHold::terms), 2);
    }
  }
  PausedAgentLines::forget();
}

// A hold judges what is read while it lasts. Lines read just before the user's pause
// are stored whole though their writing comes after it began; a hold for later stops
// their writing, and they are stored once, when it passes.
TEST(TranscriptLoop, LinesReadBeforeAHoldAreStoredOnceWhicheverHoldComes) {
  const auto old = static_cast<std::int64_t>(kLoopT0 - 3600);
  for (const auto source : {HoldSource::pause, HoldSource::rules}) {
    SCOPED_TRACE(std::string(HoldSources::name(source)));
    LoopRig r;
    r.loop = std::make_unique<TranscriptLoop>(r.tailer, r.writer, r.applyQ.hop(), r.commitQ.hop(),
                                              HoldSources::tagged(source, r.halt), true,
                                              TranscriptLoop::shippedProfiles([&r] { return r.now; }),
                                              TranscriptLoop::shippedTitles());
    r.source->add("claude", "s", "/s", "", old, old);
    r.tickAndSettle();
    r.source->append("/s", userLine(10, "read before the hold"), old + 1);
    r.loop->tick();
    r.halt->on = true;
    r.applyQ.drain();
    r.commitQ.drain();
    const bool userHold = HoldSources::meaning(source) == HoldMeaning::notNow;
    EXPECT_EQ(r.texts().size(), userHold ? 1u : 0u);
    r.halt->on = false;
    r.tickAndSettle();
    EXPECT_EQ(r.texts(), std::vector<std::string>{"User: read before the hold"});
  }
  EXPECT_EQ(PausedAgentLines::count(), 0);
}

TEST(TranscriptLoop, ARestartResumesEachFileFromItsStoredPosition) {
  auto data = std::make_shared<InMemoryDataStore>();
  auto source = std::make_shared<FixtureTranscriptSource>();
  const auto old = static_cast<std::int64_t>(kLoopT0 - 3600);
  source->add("claude", "s", "/s", userLine(-3600, "history"), old, old);
  source->add("cursor", "k", "/k", "", old, old);
  const std::string cursorLine = R"({"role":"user","message":{"content":[{"type":"text","text":"from cursor"}]}})" "\n";
  {
    LoopRig first(data, 1, source);
    first.tickAndSettle();  // both enrolled at their end, and the positions stored
    source->append("/k", cursorLine, old + 1);
    first.tickAndSettle();
  }
  source->append("/s", userLine(100, "while down"), old + 2);
  // A line stamped earlier than the ones before it (a clock set back, a merged log) is
  // new all the same: the resume goes by position, not by date.
  source->append("/s", userLine(-7200, "clock behind"), old + 3);
  {
    LoopRig second(data, 50, source);
    second.now = kLoopT0 + 600;
    second.tickAndSettle();
    second.tickAndSettle();
  }
  std::vector<std::string> texts;
  for (const auto& m : data->moments()) texts.push_back(data->text(m.id).value_or(""));
  std::sort(texts.begin(), texts.end());
  // Both of the file's new lines land in one moment, in the order of their stamps.
  EXPECT_EQ(texts, (std::vector<std::string>{"User: clock behind\nUser: while down", "User: from cursor"}));
  // The store holds one position per file, at the end of what was read.
  std::vector<std::string> keys;
  for (const auto& p : data->transcriptPositions()) keys.push_back(p.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"/k", "/s"}));
}

// The never-record words hold for agent transcripts as they do on screen: a batch that
// a search for one of the words would find is not stored, in any case, composition or
// separator, nor percent-encoded twice in a link, nor after a "\n" escape in the JSON an
// agent quotes; a short word's letters inside a git describe hash are no word.
TEST(TranscriptLoop, NeverRecordWordsKeepOutEverySpellingOfThemselves) {
  LoopRig r;
  const Gate gate{r.identity, std::make_shared<SwappableWords>(
                                  WordList({"geheimstraße", "crème brûlée", "lanternfjord", "quillmarsh", "Ed"}))};
  r.writer = std::make_shared<TranscriptWriter>(gate, r.moments, r.seq, TranscriptWriter::shippedAppNames());
  r.loop = std::make_unique<TranscriptLoop>(r.tailer, r.writer, r.applyQ.hop(), r.commitQ.hop(), r.halt, true,
                                            TranscriptLoop::shippedProfiles([&r] { return r.now; }),
                                            TranscriptLoop::shippedTitles());
  r.source->add("claude", "s", "/p/s.jsonl", "", static_cast<std::int64_t>(kLoopT0 - 2), static_cast<std::int64_t>(kLoopT0 - 2));
  r.tickAndSettle();
  // Each line as it stands inside the JSON string of the agent's file.
  const std::vector<std::string> kept{"lunch at noon", "the fjord lantern", "creme caramel", "a lantern fjord",
                                      "built v2.3.1-14-g3ed47a1, the word is ibexlantern",
                                      "see https://search.example/search?q=%51uill%20marsh%20notes"};
  const std::vector<std::string> blocked{"meet at GEHEIMSTRASSE 12", "Geheimstrasse it is",
                                         "cre\xcc\x80" "me bru\xcc\x82" "le\xcc\x81" "e for two", "CREME BRULEE",
                                         "the Lantern-Fjord plan", "L A N T E R N F J O R D",
                                         "https://r.example/l?u=%2551uillmarsh the word is koalaquiver",
                                         R"({\"text\":\"hello\\nquillmarsh is here\"} the word is newtfathom)"};
  double at = 10;
  for (const auto& group : {kept, blocked})
    for (const auto& line : group) {
      // One line a poll, so that each is judged as a batch of its own.
      r.source->append("/p/s.jsonl", userLine(at, line), static_cast<std::int64_t>(kLoopT0 + at));
      r.now = kLoopT0 + at + 1;
      r.tickAndSettle();
      at += 60;
    }
  std::vector<std::string> want;
  for (const auto& line : kept) want.push_back("User: " + line);
  EXPECT_EQ(r.texts(), want);
}

// A session whose first question holds a never-record word: that line is never stored
// and never names the session; the session's other lines, in the same poll and in the
// later ones, are stored, and its title is its first question that holds no listed word.
TEST(TranscriptLoop, AFirstQuestionHoldingAListedWordDropsThatLineAloneAndNeverTitlesTheSession) {
  LoopRig r;
  const Gate gate{r.identity, std::make_shared<SwappableWords>(WordList({"quillmarsh", "Ed"}))};
  r.writer = std::make_shared<TranscriptWriter>(gate, r.moments, r.seq, TranscriptWriter::shippedAppNames());
  r.loop = std::make_unique<TranscriptLoop>(r.tailer, r.writer, r.applyQ.hop(), r.commitQ.hop(), r.halt, true,
                                            TranscriptLoop::shippedProfiles([&r] { return r.now; }),
                                            TranscriptLoop::shippedTitles());
  r.source->add("claude", "s1", "/p/s1.jsonl",
                userLine(0, "is the Quillmarsh build ready") + userLine(5, "Ed said to wait") +
                    userLine(8, "why is the build red"),
                static_cast<std::int64_t>(kLoopT0 - 2), static_cast<std::int64_t>(kLoopT0 - 10));
  // A session that opens with nothing but such a line stores nothing, and is named by none.
  r.source->add("claude", "s2", "/p/s2.jsonl", userLine(0, "ask Ed about quillmarsh"),
                static_cast<std::int64_t>(kLoopT0 - 2), static_cast<std::int64_t>(kLoopT0 - 10));
  r.now = kLoopT0 + 20;
  r.tickAndSettle();
  r.source->append("/p/s1.jsonl", userLine(30, "and the tests too") + userLine(35, "quillmarsh again"),
                   static_cast<std::int64_t>(kLoopT0 + 30));
  r.source->append("/p/s2.jsonl", userLine(30, "a later question"), static_cast<std::int64_t>(kLoopT0 + 30));
  r.now = kLoopT0 + 40;
  r.tickAndSettle();
  std::vector<std::string> texts = r.texts();
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"User: a later question", "User: and the tests too",
                                             "User: why is the build red"}));
  for (const auto& m : r.data->moments()) EXPECT_EQ(m.title.find("uillmarsh"), std::string::npos) << m.title;
  const auto facts = r.data->sessionFacts({"session:claude:s1", "session:claude:s2"});
  ASSERT_EQ(facts.count("session:claude:s1"), 1u);
  EXPECT_EQ(facts.at("session:claude:s1").title, "why is the build red");
  if (facts.count("session:claude:s2")) {
    EXPECT_FALSE(facts.at("session:claude:s2").title);
  }
}

// A never-record word drops the lines that hold it, never their neighbours in the same
// poll, and the folder and files whose paths name it; a poll whose every line holds one
// stores nothing.
TEST(TranscriptWriter, ABlockedWordDropsItsLinesAndPathsAndKeepsTheRest) {
  auto data = std::make_shared<InMemoryDataStore>();
  auto moments = std::make_shared<MomentStore>(data);
  const Gate gate{std::make_shared<TableIdentityPolicy>(),
                  std::make_shared<WordList>(std::vector<std::string>{"orchidvale", "kim"})};
  TranscriptWriter writer(gate, moments, std::make_shared<SeqWell>(1), TranscriptWriter::shippedAppNames());
  const TranscriptFileRef file{.tool = "claude", .sessionID = "s1", .path = "/p/s1.jsonl",
                               .cwd = std::string("/home/ana/work/orchidvale-app")};
  const TranscriptBatch batch(Instant(kLoopT0), Instant(kLoopT0 + 5),
                              "User: please look immediately\n"
                              "Assistant: the orchidvale plan\nis ready\n"
                              "User: ask Kim.\n"
                              "Assistant: done, I ran the tests\nand skim the log",
                              {"/home/ana/work/orchidvale-app/src/main.cpp", "/home/ana/notes/todo.md"});
  ASSERT_TRUE(writer.write(batch, file, "claude session", std::nullopt, file.path, 5, std::nullopt));
  const auto stored = data->moments();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(data->text(stored[0].id).value_or(""),
            "User: please look immediately\nAssistant: done, I ran the tests\nand skim the log");
  const auto refs = data->rawRefs();
  EXPECT_NE(std::find(refs.begin(), refs.end(), "file:/home/ana/notes/todo.md"), refs.end());
  for (const auto& ref : refs) EXPECT_EQ(ref.find("orchidvale"), std::string::npos) << ref;
  const auto facts = data->sessionFacts({"session:claude:s1"});
  ASSERT_EQ(facts.count("session:claude:s1"), 1u);
  EXPECT_FALSE(facts.at("session:claude:s1").cwd);

  const TranscriptBatch allBlocked(Instant(kLoopT0 + 60), Instant(kLoopT0 + 61), "User: orchidvale\nAssistant: Kim");
  EXPECT_FALSE(writer.write(allBlocked, file, "claude session", std::nullopt, file.path, 5, std::nullopt));
  EXPECT_EQ(data->moments().size(), 1u);

  // A first question holding a listed word, as a caller hands it: the batch's other lines
  // are stored, and the session is not named by it.
  const TranscriptFileRef other{.tool = "claude", .sessionID = "s2", .path = "/p/s2.jsonl"};
  const auto named = writer.write(TranscriptBatch(Instant(kLoopT0 + 120), Instant(kLoopT0 + 121),
                                                  "User: ask Kim first\nUser: then the rest"),
                                  other, "s2", std::nullopt, other.path, 5, std::string("ask Kim first"));
  ASSERT_TRUE(named);
  EXPECT_EQ(data->text(named->id).value_or(""), "User: then the rest");
  const auto otherFacts = data->sessionFacts({"session:claude:s2"});
  ASSERT_EQ(otherFacts.count("session:claude:s2"), 1u);
  EXPECT_FALSE(otherFacts.at("session:claude:s2").title);
  // The first question the writer picks is the first one that holds no listed word.
  const auto user = [](double at, std::string text) {
    return TranscriptMessage{.at = Instant(kLoopT0 + at), .role = TranscriptRole::user, .text = std::move(text)};
  };
  EXPECT_EQ(writer.firstQuestion({user(0, "ask Kim first"), user(5, "then the rest")}), "then the rest");
  EXPECT_EQ(writer.firstQuestion({user(0, "then the rest"), user(5, "ask Kim first")}), "then the rest");
  EXPECT_EQ(writer.firstQuestion({user(0, "the orchidvale plan"), user(5, "ask Kim")}), std::nullopt);
}

TEST(TranscriptLoop, PlaceholderTitles) {
  EXPECT_EQ(TranscriptLoop::placeholderTitle({.sessionID = "s", .path = "/a/b/c.jsonl"}), "c");
  EXPECT_EQ(TranscriptLoop::placeholderTitle({.sessionID = "s", .path = "/a/b/"}), "b");
  EXPECT_EQ(TranscriptLoop::placeholderTitle({.sessionID = "s.jsonl", .path = "///"}), "s");
  EXPECT_EQ(TranscriptLoop::placeholderTitle({.sessionID = "s", .path = "x.json"}), "x.json");
}

TEST(TranscriptPassGuard, AnswersPerTool) {
  auto halt = std::make_shared<HaltSwitch>();
  auto policy = std::make_shared<TableIdentityPolicy>();
  TranscriptPassGuard guard{true, halt, TranscriptExclusions(policy, TranscriptExclusions::shipped())};
  EXPECT_TRUE(guard.mayRead("claude"));
  policy->verdicts["claude-desktop"] = Treatment::block;
  EXPECT_FALSE(guard.mayRead("claude"));
  EXPECT_TRUE(guard.mayRead("codex"));
  halt->on = true;
  EXPECT_FALSE(guard.mayRead("codex"));
  EXPECT_FALSE((TranscriptPassGuard{false, nullptr, std::nullopt}.mayRead("codex")));
}

// A store whose writes of read positions, or whose reads of them, fail for a while (a
// disk error, a store not readable yet) as the daemon starts. It keeps what the lane
// writes: moments with their text, positions and settings.
class FlakyPositionStore : public FakeDataStore {
 public:
  int writeFailures = 0, readFailures = 0;
  using FakeDataStore::append;
  using FakeDataStore::moments;
  using FakeDataStore::setting;
  using FakeDataStore::text;
  void append(const Moment& m, const std::optional<std::string>& text, const std::optional<std::vector<TextLine>>&,
              const std::vector<std::string>&, const std::vector<MomentSighting>&,
              const std::optional<std::string>&) override {
    moments_.push_back(m);
    texts_[m.id] = text.value_or("");
  }
  std::vector<Moment> moments() override { return moments_; }
  std::optional<std::string> text(std::int64_t id) override {
    auto it = texts_.find(id);
    return it == texts_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  void putTranscriptPositions(const std::vector<TranscriptPosition>& put, const std::vector<std::string>& drop) override {
    if (writeFailures > 0 && (--writeFailures, true)) throw std::runtime_error("disk I/O error");
    for (const auto& p : put) positions_[p.key] = p;
    for (const auto& k : drop) positions_.erase(k);
  }
  std::vector<TranscriptPosition> transcriptPositions() override {
    if (readFailures > 0 && (--readFailures, true)) throw std::runtime_error("database is locked");
    std::vector<TranscriptPosition> out;
    for (const auto& [k, p] : positions_) out.push_back(p);
    return out;
  }
  void putSetting(const std::string& key, const std::string& value) override { settings_[key] = value; }
  std::optional<std::string> setting(const std::string& key) override {
    auto it = settings_.find(key);
    return it == settings_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }

 protected:
  std::vector<Moment> moments_;
  std::map<std::int64_t, std::string> texts_;
  std::map<std::string, TranscriptPosition> positions_;
  std::map<std::string, std::string> settings_;
};

// A store that refuses one moment write: whole, as the store's one transaction does, or
// after the moment landed and before its position did, as a store writing them apart
// would.
class OneMomentWriteFails : public FlakyPositionStore {
 public:
  int failAt = -1;  // which moment write fails, counted from 1
  bool half = false;
  int writes = 0;
  void appendWithPosition(const Moment& m, const std::optional<std::string>& text, const std::vector<std::string>& refs,
                          const TranscriptPosition& position, const std::vector<std::string>&) override {
    const bool fails = ++writes == failAt;
    if (fails && !half) throw std::runtime_error("disk I/O error");
    append(m, text, std::nullopt, refs, {}, std::nullopt);
    if (fails) throw std::runtime_error("disk I/O error");
    putTranscriptPositions({position}, {});
  }
  void deleteMoment(std::int64_t id) override {
    std::erase_if(moments_, [&](const Moment& m) { return m.id == id; });
    texts_.erase(id);
  }
};

// A position that could not be written, or read back, is never taken for a file the
// lane has not seen: what the file gets while the daemon is down is stored once after
// the restart, and its history never.
TEST(TranscriptLoop, PositionsThatFailToWriteOrReadAreNotLost) {
  struct Case {
    const char* name;
    int writeFailures;  // in the first run, at the poll that enrols the file
    int readFailures;   // in the second run, at its first ticks
  };
  for (const Case& c : std::vector<Case>{{"nothing fails", 0, 0},
                                         {"the enrolment's position fails to write once", 1, 0},
                                         {"the stored positions fail to read at the first ticks", 0, 3}}) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<FlakyPositionStore>();
    auto source = std::make_shared<FixtureTranscriptSource>();
    const auto old = static_cast<std::int64_t>(kLoopT0 - 3600);
    source->add("claude", "s", "/p/s.jsonl", userLine(-3600, "history"), old, old);
    {
      LoopRig run(store, 1, source);
      store->writeFailures = c.writeFailures;
      run.tickAndSettle();  // the file enrolled at its end
      run.now += 2;
      run.tickAndSettle();
    }
    source->append("/p/s.jsonl", userLine(100, "while down"), old + 1);
    {
      LoopRig run(store, 10, source);
      run.now = kLoopT0 + 200;
      store->readFailures = c.readFailures;
      for (int i = 0; i < 5; ++i) {
        run.tickAndSettle();
        run.now += 1;
      }
    }
    LoopRig reader(store, 20, source);
    const auto texts = reader.texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "User: while down"), 1);
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.find("history") != std::string::npos; }), 0);
  }
}

// A batch the store refuses is all or nothing: the batches before it stay stored, it and
// the ones after are neither stored nor held as if they were, and the file's next read
// stores each of them once, in order.
TEST(TranscriptLoop, ABatchTheStoreRefusesIsWrittenOnceWhenItsLinesAreReadAgain) {
  struct Case {
    const char* name;
    int failAt;
    bool half;
    std::size_t storedAtFirst;
  };
  const Case cases[] = {
      {"nothing fails", -1, false, 5},
      {"the first batch's write fails", 1, false, 0},
      {"the third batch's write fails", 3, false, 2},
      {"the last batch's write fails", 5, false, 4},
      {"the third batch lands without its position", 3, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<OneMomentWriteFails>();
    LoopRig r(store);
    const auto old = static_cast<std::int64_t>(kLoopT0 - 3600);
    r.source->add("claude", "s", "/s", "", old, old);
    r.tickAndSettle();
    store->failAt = c.failAt;
    r.source->append("/s", fiveBatches(60), old + 1);
    r.tickAndSettle();
    EXPECT_EQ(store->moments().size(), c.storedAtFirst);
    EXPECT_EQ(r.moments->rows().size(), c.storedAtFirst) << "a moment held that the store does not have";
    EXPECT_EQ(r.moments->persistFailures(), c.failAt > 0 ? 1 : 0);
    EXPECT_FALSE(r.tailer->isStaged("/s"));
    r.tickAndSettle();
    r.tickAndSettle();
    const auto texts = r.texts();
    ASSERT_EQ(texts.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(texts[static_cast<std::size_t>(i)][6], static_cast<char>('a' + i)) << i;
  }
}

}  // namespace
}  // namespace quorvan::engine
