#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Fixtures/TempDir.h"
#include "QuorvanEngine/Capture/Cadence.h"
#include "QuorvanEngine/Capture/HoldSources.h"
#include "QuorvanEngine/Capture/HoldTimeline.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/Transcripts/PausedAgentLines.h"
#include "QuorvanEngine/Transcripts/CopilotTranscript.h"
#include "QuorvanEngine/Transcripts/CursorTranscript.h"
#include "QuorvanEngine/Transcripts/SQLiteTranscriptBackend.h"
#include "QuorvanEngine/Transcripts/SQLiteTranscriptLoop.h"
#include "QuorvanEngine/Transcripts/TranscriptIdentity.h"
#include "QuorvanEngineTests/Transcripts/SQLiteFixtures.h"
#include "QuorvanEngineTests/Transcripts/TranscriptFixtures.h"

namespace quorvan::engine {
namespace {

using namespace testing;

constexpr double LaneT0 = 1'800'000'000;

// A tool whose sessions are scripted lists of messages; a watermark's time is the
// number of rows consumed. Pages hold `page` rows.
class ScriptedAdapter : public SQLiteToolAdapter {
 public:
  struct Session {
    SQLiteSessionRef ref;
    std::vector<TranscriptMessage> rows;
    bool endKnown = true;
  };
  std::vector<Session> sessions_;
  std::size_t page = 100;
  bool gate = true;
  bool rowsFail = false;
  int rowReads = 0;

  Session& add(const std::string& id, double lastUpdated, double createdAt, int rows) {
    Session s{SQLiteSessionRef{.tool = "opencode", .sessionID = id, .lastUpdated = lastUpdated, .revision = rows,
                               .createdAt = createdAt}};
    for (int i = 0; i < rows; ++i)
      s.rows.push_back(TranscriptMessage{.at = Instant(lastUpdated - rows + i), .role = TranscriptRole::user,
                                         .text = id + " row " + std::to_string(i)});
    sessions_.push_back(s);
    return sessions_.back();
  }
  Session* find(const std::string& id) {
    for (auto& s : sessions_)
      if (s.ref.sessionID == id) return &s;
    return nullptr;
  }
  void grow(const std::string& id, double at, const std::string& text) {
    auto* s = find(id);
    s->rows.push_back(TranscriptMessage{.at = Instant(at), .role = TranscriptRole::user, .text = text});
    s->ref.lastUpdated = at;
    s->ref.revision += 1;
  }

  std::string tool() const override { return "opencode"; }
  bool preflight(SQLiteReadOnlyDatabase&) override { return gate; }
  std::optional<std::vector<SQLiteSessionRef>> sessions(SQLiteReadOnlyDatabase&, double since) override {
    std::vector<SQLiteSessionRef> out;
    for (const auto& s : sessions_)
      if (s.ref.lastUpdated >= since) out.push_back(s.ref);
    return out;
  }
  std::optional<SQLiteWatermark> endWatermark(SQLiteReadOnlyDatabase&, const SQLiteSessionRef& r) override {
    auto* s = find(r.sessionID);
    if (!s->endKnown) return std::nullopt;
    return SQLiteWatermark{static_cast<std::int64_t>(s->rows.size()), ""};
  }
  // A dated tool reads from its first row after an instant; the floor drops the rest.
  bool dated = true;
  bool rowsDated() const override { return dated; }
  std::optional<SQLiteWatermark> watermarkSince(SQLiteReadOnlyDatabase&, const SQLiteSessionRef&, double) override {
    return dated ? std::optional<SQLiteWatermark>(SQLiteWatermark{0, ""}) : std::nullopt;
  }
  std::optional<SQLiteRowBatch> rows(SQLiteReadOnlyDatabase&, const SQLiteSessionRef& r, const SQLiteWatermark& after,
                                     Instant) override {
    ++rowReads;
    if (rowsFail) return std::nullopt;
    auto* s = find(r.sessionID);
    SQLiteRowBatch b;
    auto start = static_cast<std::size_t>(after.time);
    auto end = std::min(s->rows.size(), start + page);
    for (auto i = start; i < end; ++i) b.messages.push_back(s->rows[i]);
    b.watermark = SQLiteWatermark{static_cast<std::int64_t>(end), ""};
    b.reachedEnd = end == s->rows.size();
    return b;
  }
};

class NullDatabase : public SQLiteReadOnlyDatabase {
 public:
  std::optional<std::vector<SQLiteRow>> query(const std::string&, const std::vector<SQLiteValue>&) override {
    return std::vector<SQLiteRow>{};
  }
};

class ScriptedLaneStore : public SQLiteTranscriptStore {
 public:
  bool present = true;
  bool opens = true;
  int opened = 0;
  std::string tool() const override { return "opencode"; }
  std::optional<std::string> databasePath() override {
    return present ? std::optional<std::string>("/tmp/x.db") : std::nullopt;
  }
  bool withDatabase(const std::function<void(SQLiteReadOnlyDatabase&)>& body) override {
    if (!opens) return false;
    ++opened;
    NullDatabase db;
    body(db);
    return true;
  }
};

struct BackendRig {
  std::shared_ptr<ScriptedAdapter> adapter = std::make_shared<ScriptedAdapter>();
  std::shared_ptr<ScriptedLaneStore> store = std::make_shared<ScriptedLaneStore>();
  std::shared_ptr<TableIdentityPolicy> policy = std::make_shared<TableIdentityPolicy>();
  double now = LaneT0;
  std::shared_ptr<SQLiteTranscriptBackend> backend = std::make_shared<SQLiteTranscriptBackend>(
      std::vector<SQLiteTranscriptBackend::Tool>{{store, adapter}}, SQLiteTranscriptBackend::shippedEnrollmentWindow,
      TranscriptExclusions(policy, TranscriptExclusions::shipped()), [this] { return now; });
};

TEST(SQLiteTranscriptBackend, EnrolsAtTheEndUnlessAFastFinisher) {
  BackendRig r;
  r.adapter->add("old", LaneT0 - 3 * 3600, LaneT0 - 4 * 3600, 3);
  r.adapter->add("young", LaneT0 - 10, LaneT0 - 30, 2);
  r.adapter->add("born before", LaneT0 - 10, LaneT0 - 90, 2);
  r.adapter->add("outside", LaneT0 - 172801, LaneT0 - 200000, 2);
  r.adapter->add("at the edge", LaneT0 - 172800, LaneT0 - 200000, 2);
  auto d = r.backend->poll();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].session.sessionID, "young");
  EXPECT_TRUE(d[0].fromStart);
  EXPECT_EQ(d[0].backdateFloor, Instant(LaneT0 - 120));
  EXPECT_EQ(d[0].databasePath, "/tmp/x.db");
  EXPECT_EQ(d[0].messages.size(), 2u);
  EXPECT_EQ(r.backend->trackedSessions(), 4u);  // "outside" ignored

  // Unchanged sessions are not read; a higher revision alone is.
  r.backend->commit("opencode:young");
  const int reads = r.adapter->rowReads;
  r.now += 60;
  EXPECT_TRUE(r.backend->poll().empty());
  EXPECT_EQ(r.adapter->rowReads, reads);
  EXPECT_EQ(r.backend->skippedUnchanged(), 4);
  auto* old = r.adapter->find("old");
  old->rows.push_back(TranscriptMessage{.at = Instant(LaneT0), .text = "new"});
  old->ref.revision += 1;
  d = r.backend->poll();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_FALSE(d[0].fromStart);
  EXPECT_EQ(d[0].messages.size(), 1u);
}

TEST(SQLiteTranscriptBackend, CapsEnrolmentsAndDefersUnknownEnds) {
  BackendRig r;
  for (int i = 0; i < 20; ++i) r.adapter->add("s" + std::to_string(100 + i), LaneT0 - 3600 - i, LaneT0 - 7200, 1);
  r.adapter->find("s101")->endKnown = false;
  r.backend->poll();
  EXPECT_EQ(r.backend->trackedSessions(), 16u);  // the unknown end took no budget; 3 wait
  r.adapter->find("s101")->endKnown = true;
  r.backend->poll();
  EXPECT_EQ(r.backend->trackedSessions(), 20u);
}

TEST(SQLiteTranscriptBackend, PendingCommitRollbackAndPaging) {
  BackendRig r;
  r.adapter->page = 2;
  r.adapter->add("s", LaneT0 - 3600, LaneT0 - 7200, 1);
  r.backend->poll();
  for (int i = 0; i < 5; ++i) r.adapter->grow("s", LaneT0 + i, "m" + std::to_string(i));
  auto d = r.backend->poll();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].messages.front().text, "m0");
  EXPECT_TRUE(r.backend->poll().empty());  // pending: skipped even though changed
  r.backend->rollback("opencode:s");
  d = r.backend->poll();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].messages.front().text, "m0");  // the same rows again
  r.backend->commit("opencode:s");
  d = r.backend->poll();  // no new change, but the last read stopped short of the end
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].messages.front().text, "m2");
  r.backend->commit("opencode:s");
  r.backend->commit("opencode:nobody");  // ignored

  // A failed row read holds the watermark; a missing database or a silenced tool is not opened.
  r.adapter->rowsFail = true;
  EXPECT_TRUE(r.backend->poll().empty());
  r.adapter->rowsFail = false;
  d = r.backend->poll();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].messages.front().text, "m4");
  r.backend->commit("opencode:s");
  r.store->present = false;
  const int opened = r.store->opened;
  r.backend->poll();
  EXPECT_EQ(r.store->opened, opened);
  r.store->present = true;
  r.policy->verdicts[TranscriptIdentity::pseudoBundle("opencode")] = Treatment::block;
  r.backend->poll();
  EXPECT_EQ(r.store->opened, opened);
  EXPECT_EQ(r.backend->trackedSessions(), 0u);  // silenced: forgotten
}

TEST(SQLiteTranscriptBackend, RowsWrittenWhileSilencedAreSkippedForGood) {
  BackendRig r;
  r.adapter->add("s", LaneT0 - 3600, LaneT0 - 7200, 1);
  r.backend->poll();
  r.policy->verdicts[TranscriptIdentity::pseudoBundle("opencode")] = Treatment::block;
  r.now = LaneT0 + 5;
  r.adapter->grow("s", LaneT0 + 1, "secret while silenced");
  r.adapter->add("born silenced", LaneT0 + 2, LaneT0 + 2, 1);  // young, but born during the silence
  EXPECT_TRUE(r.backend->poll().empty());
  r.policy->verdicts.clear();
  r.now = LaneT0 + 10;
  EXPECT_TRUE(r.backend->poll().empty());  // both enrolled at their end
  r.adapter->grow("s", LaneT0 + 11, "after");
  r.adapter->grow("born silenced", LaneT0 + 11, "after too");
  std::vector<std::string> seen;
  for (const auto& d : r.backend->poll())
    for (const auto& m : d.messages) seen.push_back(m.text);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"after", "after too"}));
}

TEST(SQLiteTranscriptBackend, FastFinisherRolledBackIsReadFromItsFirstRow) {
  BackendRig r;
  r.adapter->page = 2;
  r.adapter->add("young", LaneT0 - 10, LaneT0 - 30, 3);
  auto d = r.backend->poll();
  ASSERT_EQ(d.size(), 1u);
  r.backend->rollback("opencode:young");
  d = r.backend->poll();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].messages.front().text, "young row 0");
  r.backend->commit("opencode:young");
  d = r.backend->poll();  // the first read stopped short of the end: next page
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].messages.front().text, "young row 2");
}

struct LaneRig : BackendRig {
  std::shared_ptr<InMemoryDataStore> data = std::make_shared<InMemoryDataStore>();
  std::shared_ptr<HaltSwitch> halt = std::make_shared<HaltSwitch>();
  HopQueue applyQ, commitQ;
  std::shared_ptr<TranscriptWriter> writer = std::make_shared<TranscriptWriter>(
      Gate{std::make_shared<TableIdentityPolicy>(), std::make_shared<WordContentPolicy>()},
      std::make_shared<MomentStore>(data), 1, TranscriptWriter::shippedAppNames());
  SQLiteTranscriptLoop loop{backend, writer, applyQ.hop(), commitQ.hop(), halt, true};
  void tick() {
    loop.tick();
    applyQ.drain();
    commitQ.drain();
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& m : data->moments()) out.push_back(data->text(m.id).value_or(""));
    return out;
  }
};

TEST(SQLiteTranscriptLoop, WritesSessionsWithTitlesAndLocators) {
  LaneRig r;
  auto& young = r.adapter->add("s1", LaneT0 - 10, LaneT0 - 30, 0);
  young.rows = {TranscriptMessage{.at = Instant(LaneT0 - 200), .role = TranscriptRole::user, .text = "too old"},
                TranscriptMessage{.at = Instant(LaneT0 - 120), .role = TranscriptRole::user, .text = "what broke"}};
  r.tick();
  EXPECT_EQ(r.texts(), std::vector<std::string>{"User: what broke"});  // the one at the floor is kept
  auto m = r.data->moments().front();
  EXPECT_EQ(m.title, "opencode:s1");
  auto facts = r.data->sessionFacts({"session:opencode:s1"});
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts.begin()->second.locator, "/tmp/x.db#s1");
  EXPECT_EQ(facts.begin()->second.title, "what broke");
  EXPECT_FALSE(r.backend->isPending("opencode:s1"));
}

TEST(SQLiteTranscriptLoop, HaltMidSessionWritesEachBatchOnce) {
  LaneRig r;
  r.adapter->add("s", LaneT0 - 3600, LaneT0 - 7200, 1);
  r.tick();
  for (int i = 0; i < 5; ++i) r.adapter->grow("s", LaneT0 + i, std::string(40000, static_cast<char>('a' + i)));
  r.loop.tick();
  r.halt->asks = 0;
  r.halt->haltAfterAsks = 2;
  r.applyQ.drain();
  r.commitQ.drain();
  EXPECT_EQ(r.texts().size(), 2u);
  EXPECT_FALSE(r.backend->isPending("opencode:s"));
  r.halt->haltAfterAsks = -1;
  r.tick();
  auto texts = r.texts();
  ASSERT_EQ(texts.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(texts[i][6], static_cast<char>('a' + i));
  // Disabled or halted: the backend is not polled.
  r.halt->on = true;
  const int opened = r.store->opened;
  r.tick();
  EXPECT_EQ(r.store->opened, opened);
}

// The SQLite lane reads a hold as the JSON-lines one does: rows written while the user
// held capture are passed over (counted once, their watermark stored, so a restart
// does not read them either); rows written while a hold for later lasted are stored
// once it passes.
TEST(SQLiteTranscriptLoop, RowsWrittenDuringAHoldArePassedOverOrStoredLaterAsItsSourceMeans) {
  struct Case {
    HoldSource source;
    bool storedLater;
  };
  for (const auto& c : {Case{HoldSource::pause, false}, Case{HoldSource::terms, false},
                        Case{HoldSource::screenLock, true}, Case{HoldSource::diskWait, true}}) {
    SCOPED_TRACE(std::string(HoldSources::name(c.source)));
    PausedAgentLines::forget();
    LaneRig r;
    const auto hold = std::make_shared<CaptureSwitch>(false, 0);
    SQLiteTranscriptLoop loop{r.backend, r.writer, r.applyQ.hop(), r.commitQ.hop(), HoldSources::tagged(c.source, hold),
                              true};
    // As the daemon keeps them: the holds the user chose, and only those, in the timeline.
    auto timeline = std::make_shared<HoldTimeline>([](const std::string&) { return true; }, [&] { return r.now; });
    loop.judgeBy(timeline);
    if (c.source == HoldSource::pause || c.source == HoldSource::terms) {
      const auto chosen = c.source == HoldSource::pause ? ChosenHold::pause : ChosenHold::terms;
      hold->onEdge([timeline, chosen](bool on) { on ? timeline->begin(chosen) : timeline->end(chosen); });
    }
    const auto tick = [&] {
      loop.tick();
      r.applyQ.drain();
      r.commitQ.drain();
      r.now += 2;
    };
    r.adapter->add("s", LaneT0 - 3600, LaneT0 - 7200, 1);
    tick();
    r.now = LaneT0 + 5;
    hold->pause();
    r.adapter->grow("s", LaneT0 + 10, "typed during the hold");
    r.now = LaneT0 + 11;
    tick();
    tick();
    EXPECT_TRUE(r.texts().empty());
    EXPECT_EQ(PausedAgentLines::count(), c.storedLater ? 0 : 1);
    r.now = LaneT0 + 16;
    hold->resume(r.now);
    // A hold of a moment between two polls keeps out what was written in it too.
    r.now = LaneT0 + 17;
    hold->pause();
    r.adapter->grow("s", LaneT0 + 18, "typed in a brief hold");
    r.now = LaneT0 + 19;
    hold->resume(r.now);
    tick();
    r.adapter->grow("s", LaneT0 + 25, "after the hold");
    r.now = LaneT0 + 26;
    tick();
    // The next daemon over the same store.
    auto backend = std::make_shared<SQLiteTranscriptBackend>(
        std::vector<SQLiteTranscriptBackend::Tool>{{r.store, r.adapter}}, SQLiteTranscriptBackend::shippedEnrollmentWindow,
        TranscriptExclusions(r.policy, TranscriptExclusions::shipped()), [&] { return r.now; });
    SQLiteTranscriptLoop restarted{backend, r.writer, r.applyQ.hop(), r.commitQ.hop(), r.halt, true};
    restarted.tick();
    r.applyQ.drain();
    r.commitQ.drain();
    const std::vector<std::string> expected =
        c.storedLater ? std::vector<std::string>{"User: typed during the hold\nUser: typed in a brief hold", "User: after the hold"}
                      : std::vector<std::string>{"User: after the hold"};
    EXPECT_EQ(r.texts(), expected);
    EXPECT_EQ(PausedAgentLines::count(), c.storedLater ? 0 : 2);
  }
  PausedAgentLines::forget();
}

TEST(SQLiteTranscriptLoop, AKilledDaemonResumesFromTheStoredWatermarkWithoutLossOrRepeats) {
  LaneRig r;
  r.adapter->add("s", LaneT0 - 3600, LaneT0 - 7200, 1);
  r.adapter->add("young", LaneT0 - 5, LaneT0 - 5, 1);  // a fast finisher: read from its first row
  r.tick();
  for (int i = 0; i < 5; ++i) r.adapter->grow("s", LaneT0 + i, std::string(40000, static_cast<char>('a' + i)));
  r.loop.tick();
  r.halt->asks = 0;
  r.halt->haltAfterAsks = 2;
  r.applyQ.drain();  // two batches stored; killed before the rollback reaches the backend
  r.adapter->grow("s", LaneT0 + 300, "while down");
  r.adapter->grow("young", LaneT0 + 300, "young while down");

  // The next daemon: a new backend and loop over the same store, 30 s later (the young
  // session is still young: its first row must not come again).
  double now = LaneT0 + 30;
  auto backend = std::make_shared<SQLiteTranscriptBackend>(
      std::vector<SQLiteTranscriptBackend::Tool>{{r.store, r.adapter}}, SQLiteTranscriptBackend::shippedEnrollmentWindow,
      TranscriptExclusions(r.policy, TranscriptExclusions::shipped()), [&] { return now; });
  auto writer = std::make_shared<TranscriptWriter>(
      Gate{std::make_shared<TableIdentityPolicy>(), std::make_shared<WordContentPolicy>()},
      std::make_shared<MomentStore>(r.data), 100, TranscriptWriter::shippedAppNames());
  HopQueue applyQ, commitQ;
  auto halt = std::make_shared<HaltSwitch>();
  SQLiteTranscriptLoop loop{backend, writer, applyQ.hop(), commitQ.hop(), halt, true};
  for (int i = 0; i < 3; ++i) {
    loop.tick();
    applyQ.drain();
    commitQ.drain();
    now += 2;
  }
  auto texts = r.texts();
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.size() > 6 && t[6] == 'a' + i; }), 1) << i;
  for (const char* line : {"User: young row 0", "User: while down", "User: young while down"})
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [&](const std::string& t) { return t.find(line) != std::string::npos; }),
              1)
        << line;
}

// After a restart, a session with no stored watermark begun after the previous run's
// last poll is read from its first row, whatever its age, even when its last change is
// older than the enrolment window; older sessions, and every session of a first run,
// are enrolled at their end.
TEST(SQLiteTranscriptBackend, ASessionBegunWhileTheDaemonWasDownIsReadFromItsFirstRow) {
  struct Case {
    const char* name;
    std::optional<double> lastPoll;
    double createdAgo, updatedAgo;
    bool whole;
  };
  const std::vector<Case> cases{
      {"begun while down, last written 75 s before the restart", LaneT0 - 600, 200, 75, true},
      {"begun while down, three days before the restart", LaneT0 - 4 * 86400, 3 * 86400, 3 * 86400 - 60, true},
      {"begun just before the first poll after the restart", LaneT0 - 600, 2, 1, true},
      {"begun before the last poll", LaneT0 - 600, 900, 75, false},
      {"begun while down, on a first run", std::nullopt, 200, 75, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BackendRig r;
    if (c.lastPoll) r.backend->resumeSince(*c.lastPoll);
    r.adapter->add("d", LaneT0 - c.updatedAgo, LaneT0 - c.createdAgo, 3);
    auto d = r.backend->poll();
    EXPECT_EQ(r.backend->lastPollStart(), std::optional<double>(LaneT0));
    if (!c.whole) {
      EXPECT_TRUE(d.empty());
      continue;
    }
    ASSERT_EQ(d.size(), 1u);
    EXPECT_TRUE(d[0].fromStart);
    EXPECT_EQ(d[0].messages.size(), 3u);
    EXPECT_EQ(d[0].backdateFloor, Instant(std::min(LaneT0, *c.lastPoll) - 120));
  }

  // Sessions begun once this run has looked are judged by their age as ever.
  BackendRig r;
  r.backend->resumeSince(LaneT0 - 3600);
  r.now = LaneT0 - 600;
  r.backend->poll();
  r.now = LaneT0;
  r.adapter->add("late", LaneT0 - 200, LaneT0 - 300, 2);
  r.adapter->add("young", LaneT0 - 5, LaneT0 - 10, 2);
  auto d = r.backend->poll();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].session.sessionID, "young");
  EXPECT_EQ(d[0].backdateFloor, Instant(LaneT0 - 120));
}

// The loop keeps each poll's start in the store; the next daemon reads from it, so a
// session begun while it was stopped loses none of its rows.
TEST(SQLiteTranscriptLoop, ASessionBegunWhileStoppedIsStoredWholeAfterTheRestart) {
  LaneRig r;
  r.adapter->add("s", LaneT0 - 3600, LaneT0 - 7200, 1);
  r.tick();
  r.now += 60;
  r.tick();  // the last poll before the stop, at LaneT0 + 60
  EXPECT_EQ(r.data->setting(std::string(TranscriptPosition::sqliteLastPollKey)), TranscriptPosition::pollText(LaneT0 + 60));
  // Stopped: a session begins and writes, and 75 s later writes again.
  auto& down = r.adapter->add("down", LaneT0 + 100, LaneT0 + 90, 0);
  down.rows = {TranscriptMessage{.at = Instant(LaneT0 + 90), .role = TranscriptRole::user, .text = "first while down"},
               TranscriptMessage{.at = Instant(LaneT0 + 95), .role = TranscriptRole::assistant, .text = "second while down"}};
  r.adapter->grow("down", LaneT0 + 170, "third while down");

  double now = LaneT0 + 600;
  auto backend = std::make_shared<SQLiteTranscriptBackend>(
      std::vector<SQLiteTranscriptBackend::Tool>{{r.store, r.adapter}}, SQLiteTranscriptBackend::shippedEnrollmentWindow,
      TranscriptExclusions(r.policy, TranscriptExclusions::shipped()), [&] { return now; });
  auto writer = std::make_shared<TranscriptWriter>(
      Gate{std::make_shared<TableIdentityPolicy>(), std::make_shared<WordContentPolicy>()},
      std::make_shared<MomentStore>(r.data), 100, TranscriptWriter::shippedAppNames());
  HopQueue applyQ, commitQ;
  SQLiteTranscriptLoop loop{backend, writer, applyQ.hop(), commitQ.hop(), std::make_shared<HaltSwitch>(), true};
  r.adapter->grow("down", LaneT0 + 598, "after the restart");  // before the first poll
  for (int i = 0; i < 2; ++i) {
    loop.tick();
    applyQ.drain();
    commitQ.drain();
    now += 60;
  }
  auto texts = r.texts();
  for (const char* line : {"first while down", "second while down", "third while down", "after the restart"})
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [&](const std::string& t) { return t.find(line) != std::string::npos; }),
              1)
        << line;
}

// The first poll after the user agreed reads what an open chat gained since the
// agreement, whatever the chat's age, and nothing from before it; a chat last changed
// before it, a tool whose rows are not dated, and an agreement older than the lane's
// last poll leave the chat enrolled at its end.
TEST(SQLiteTranscriptLoop, WhatAnOpenChatGainedSinceTheAgreementIsStoredAndNothingOlder) {
  const double agreed = LaneT0 - 10;
  struct Case {
    const char* name;
    bool dated;
    std::optional<double> lastPoll;  // the previous run's
    double lastRow;                  // when the chat's last row was made
    bool stored;                     // the chat's watermark is in the store (at its first row)
    std::vector<std::string> want;
  };
  const std::vector<Case> cases{
      {"written 3 s after agreeing", true, std::nullopt, agreed + 3, false, {"after agreeing"}},
      {"agreed again after the last poll, resumed", true, LaneT0 - 600, agreed + 3, true, {"after agreeing"}},
      {"agreed again after the last poll, not seen", true, LaneT0 - 600, agreed + 3, false, {"after agreeing"}},
      {"last changed before agreeing", true, std::nullopt, agreed - 5, false, {}},
      {"rows not dated", false, std::nullopt, agreed + 3, false, {}},
      {"agreed before the last poll", true, agreed + 1, agreed + 3, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LaneRig r;
    r.adapter->dated = c.dated;
    auto& s = r.adapter->add("open", agreed - 3600, agreed - 7200, 0);
    s.rows = {TranscriptMessage{.at = Instant(agreed - 3000), .role = TranscriptRole::user, .text = "long before"},
              TranscriptMessage{.at = Instant(agreed - 8), .role = TranscriptRole::user, .text = "while waiting"}};
    r.adapter->grow("open", c.lastRow, c.lastRow > agreed ? "after agreeing" : "just before agreeing");
    if (c.lastPoll)
      r.data->putSetting(std::string(TranscriptPosition::sqliteLastPollKey), TranscriptPosition::pollText(*c.lastPoll));
    if (c.stored)
      r.data->putTranscriptPositions({TranscriptPosition{TranscriptPosition::sqliteKey("opencode", "open"),
                                                         TranscriptPosition::watermarkAt(SQLiteWatermark{1, ""}), 0}},
                                     {});
    r.loop.agreedAt([&] { return std::optional<double>(agreed); });
    r.tick();
    std::vector<std::string> texts;
    for (const auto& t : r.texts())
      for (const char* line : {"long before", "while waiting", "just before agreeing", "after agreeing"})
        if (t.find(line) != std::string::npos) texts.push_back(line);
    EXPECT_EQ(texts, c.want);
    // Rows made later are read as ever.
    r.now += 30;
    r.adapter->grow("open", r.now - 1, "later on");
    r.tick();
    const auto all = r.texts();
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& t) { return t.find("later on") != std::string::npos; }),
              1);
  }
}

// A chat of a tool that keeps its rows in a real database file, written as the tool
// writes it: Copilot's turns (dated by `timestamp`) and Cursor's bubbles (dated by
// `createdAt` or their timing's start). A row with no time is written undated.
class ToolChatFile {
 public:
  virtual ~ToolChatFile() = default;
  virtual std::shared_ptr<SQLiteToolAdapter> adapter() const = 0;
  virtual void begin(double createdAt) = 0;
  virtual void say(const std::string& text, std::optional<double> at, double writtenAt) = 0;
  std::filesystem::path path;

  static std::string iso(double seconds) {
    const std::int64_t millis = std::llround(seconds * 1000);
    const auto whole = static_cast<std::time_t>(millis / 1000);
    std::tm tm{};
    gmtime_r(&whole, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    char ms[8];
    std::snprintf(ms, sizeof ms, ".%03dZ", static_cast<int>(millis % 1000));
    return std::string(buf) + ms;
  }
};

class CopilotChatFile : public ToolChatFile {
 public:
  std::shared_ptr<SQLiteToolAdapter> adapter() const override { return std::make_shared<CopilotTranscript>(); }
  void begin(double createdAt) override {
    runSql(path, {"CREATE TABLE schema_version (version INTEGER)", "INSERT INTO schema_version VALUES (1)",
                  "CREATE TABLE sessions (id TEXT, cwd TEXT, summary TEXT, updated_at TEXT, created_at TEXT)",
                  "CREATE TABLE turns (session_id TEXT, turn_index INTEGER, user_message TEXT, assistant_response TEXT, "
                  "timestamp TEXT)",
                  "INSERT INTO sessions VALUES ('cp1', '/home/uq/src/app', 'Port the parser', ?, ?)"},
           {{}, {}, {}, {}, {iso(createdAt), iso(createdAt)}});
  }
  void say(const std::string& text, std::optional<double> at, double writtenAt) override {
    runSql(path, {"INSERT INTO turns VALUES ('cp1', ?, ?, NULL, ?)", "UPDATE sessions SET updated_at = ?"},
           {{turns_++, text, at ? sql::Value(iso(*at)) : sql::Value(nullptr)}, {iso(writtenAt)}});
  }

 private:
  std::int64_t turns_ = 0;
};

class CursorChatFile : public ToolChatFile {
 public:
  std::shared_ptr<SQLiteToolAdapter> adapter() const override { return std::make_shared<CursorTranscript>(); }
  void begin(double createdAt) override {
    const auto ms = static_cast<std::int64_t>(createdAt * 1000);
    runSql(path, {"CREATE TABLE composerHeaders (composerId TEXT, recency INTEGER, value TEXT, createdAt INTEGER, "
                  "isArchived INTEGER)",
                  "CREATE TABLE cursorDiskKV (key TEXT, value BLOB)",
                  "INSERT INTO composerHeaders VALUES ('cu1', ?, '{\"name\":\"Fix build\"}', ?, 0)"},
           {{}, {}, {ms, ms}});
    spine({});
  }
  void say(const std::string& text, std::optional<double> at, double writtenAt) override {
    const std::string id = "b" + std::to_string(bubbles_.size());
    bubbles_.push_back(id);
    // Every other dated bubble carries its time as a timing start instead.
    std::string when;
    if (at && bubbles_.size() % 2 == 0)
      when = R"(,"createdAt":")" + iso(*at) + "\"";
    else if (at)
      when = R"(,"timingInfo":{"clientStartTime":)" + std::to_string(static_cast<std::int64_t>(*at * 1000)) + "}";
    const std::string body = R"({"type":1,"text":")" + text + "\"" + when + "}";
    runSql(path, {"INSERT INTO cursorDiskKV VALUES (?, ?)", "UPDATE composerHeaders SET recency = ?"},
           {{"bubbleId:cu1:" + id, sql::Blob(body.begin(), body.end())}, {static_cast<std::int64_t>(writtenAt * 1000)}});
    spine(bubbles_);
  }

 private:
  void spine(const std::vector<std::string>& ids) {
    std::string doc = R"({"fullConversationHeadersOnly":[)";
    for (std::size_t i = 0; i < ids.size(); ++i) doc += std::string(i ? "," : "") + R"({"bubbleId":")" + ids[i] + "\"}";
    doc += "]}";
    runSql(path, {"DELETE FROM cursorDiskKV WHERE key = 'composerData:cu1'", "INSERT INTO cursorDiskKV VALUES (?, ?)"},
           {{}, {"composerData:cu1", doc}});
  }
  std::vector<std::string> bubbles_;
};

// The lane over a real database file of one tool, writing into an in-memory store.
struct FileLaneRig {
  explicit FileLaneRig(const ToolChatFile& chat)
      : backend(std::make_shared<SQLiteTranscriptBackend>(
            std::vector<SQLiteTranscriptBackend::Tool>{
                {std::make_shared<SqlFileTranscriptStore>(chat.adapter()->tool(), chat.path), chat.adapter()}},
            SQLiteTranscriptBackend::shippedEnrollmentWindow,
            TranscriptExclusions(std::make_shared<TableIdentityPolicy>(), TranscriptExclusions::shipped()),
            [this] { return now; })) {}
  double now = LaneT0;
  std::shared_ptr<SQLiteTranscriptBackend> backend;
  std::shared_ptr<InMemoryDataStore> data = std::make_shared<InMemoryDataStore>();
  std::shared_ptr<HaltSwitch> halt = std::make_shared<HaltSwitch>();
  HopQueue applyQ, commitQ;
  std::shared_ptr<TranscriptWriter> writer = std::make_shared<TranscriptWriter>(
      Gate{std::make_shared<TableIdentityPolicy>(), std::make_shared<WordContentPolicy>()},
      std::make_shared<MomentStore>(data), 1, TranscriptWriter::shippedAppNames());
  SQLiteTranscriptLoop loop{backend, writer, applyQ.hop(), commitQ.hop(), halt, true};
  void tick() {
    loop.tick();
    applyQ.drain();
    commitQ.drain();
  }
  // Which of `lines` the store holds, in that order; each must be held at most once.
  std::vector<std::string> held(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    std::string all;
    for (const auto& m : data->moments()) all += data->text(m.id).value_or("") + "\n";
    for (const auto& line : lines) {
      const auto first = all.find(line);
      if (first == std::string::npos) continue;
      EXPECT_EQ(all.find(line, first + 1), std::string::npos) << line << " stored twice";
      out.push_back(line);
    }
    return out;
  }
};

// Copilot and Cursor chats open when the user agrees: the rows made after the agreement
// (and an undated row after them) are stored at the first poll, whatever the chat's
// age; the rows made before it, and an undated row ahead of the first row made since
// (it could be history), never are. Rows made later are read as ever.
TEST(SQLiteTranscriptLoop, CopilotAndCursorKeepWhatTheirChatsGainedSinceTheAgreement) {
  const double agreed = LaneT0 - 10.25;
  struct Row {
    const char* text;
    std::optional<double> at;  // when the tool says it was made; none: undated
    bool kept;
  };
  const std::vector<Row> rows{
      {"heron long before", agreed - 3000, false},
      {"heron while the terms waited", agreed - 8, false},
      {"heron undated before", std::nullopt, false},
      {"heron a quarter second before", agreed - 0.25, false},
      {"heron three seconds after", agreed + 3, true},
      {"heron undated after", std::nullopt, true},
      {"heron five seconds after", agreed + 5, true},
  };
  struct Case {
    const char* name;
    std::size_t rowsWritten;         // the chat's first rows, in the table's order
    std::optional<double> lastPoll;  // the previous run's
    bool kept;                       // the table's `kept` holds (else nothing is stored)
  };
  const std::vector<Case> cases{
      {"rows 3 s after agreeing", rows.size(), std::nullopt, true},
      {"rows after agreeing, the lane last polled long before", rows.size(), LaneT0 - 86400, true},
      {"last written before agreeing", 4, std::nullopt, false},
      {"agreed before the lane's last poll", rows.size(), agreed + 1, false},
  };
  std::vector<std::string> texts;
  for (const auto& r : rows) texts.push_back(r.text);
  texts.push_back("heron later on");
  for (const char* tool : {"copilot", "cursor"})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(tool) + ": " + c.name);
      quorvan::testing::TempDir dir;
      std::unique_ptr<ToolChatFile> chat;
      if (std::string(tool) == "copilot")
        chat = std::make_unique<CopilotChatFile>();
      else
        chat = std::make_unique<CursorChatFile>();
      chat->path = dir / "chat.db";
      chat->begin(agreed - 7200);
      for (std::size_t i = 0; i < c.rowsWritten; ++i)
        chat->say(rows[i].text, rows[i].at, rows[i].at.value_or(i < 3 ? agreed - 5 : agreed + 4));
      FileLaneRig r(*chat);
      if (c.lastPoll)
        r.data->putSetting(std::string(TranscriptPosition::sqliteLastPollKey), TranscriptPosition::pollText(*c.lastPoll));
      r.loop.agreedAt([&] { return std::optional<double>(agreed); });
      r.tick();
      std::vector<std::string> want;
      for (std::size_t i = 0; i < c.rowsWritten; ++i)
        if (c.kept && rows[i].kept) want.push_back(rows[i].text);
      EXPECT_EQ(r.held(texts), want);
      r.now += 30;
      chat->say("heron later on", r.now - 1, r.now - 1);
      r.tick();
      want.push_back("heron later on");
      EXPECT_EQ(r.held(texts), want);
    }
}

// The watermark before the first row made since an instant, over more rows made since
// than one page holds, and over a chat with no row made since (its end) or none at all.
TEST(SQLiteTranscriptLoop, CopilotAndCursorFindTheirFirstRowSinceAnInstant) {
  const double at = LaneT0;
  struct Case {
    const char* name;
    int before, since;  // rows made before and after the instant
    SQLiteWatermark copilot, cursor;
  };
  const std::vector<Case> cases{
      {"one before, more since than a page", 1, CopilotTranscript::maxTurnsPerPoll + 5, {0, ""}, {0, "b0"}},
      {"all since", 0, 3, {-1, ""}, SQLiteWatermark::unread()},
      {"none since", 3, 0, {2, ""}, {0, "b2"}},
      {"empty", 0, 0, {-1, ""}, SQLiteWatermark::unread()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quorvan::testing::TempDir dir;
    CopilotChatFile copilot;
    CursorChatFile cursor;
    for (ToolChatFile* chat : std::initializer_list<ToolChatFile*>{&copilot, &cursor}) {
      chat->path = dir / (chat->adapter()->tool() + ".db");
      chat->begin(at - 7200);
      for (int i = 0; i < c.before; ++i) chat->say("before", at - 100 + i, at - 100 + i);
      for (int i = 0; i < c.since; ++i) chat->say("since", at + i * 0.01, at + i * 0.01);
      auto adapter = chat->adapter();
      SqlFileTranscriptStore store(adapter->tool(), chat->path);
      ASSERT_TRUE(store.withDatabase([&](SQLiteReadOnlyDatabase& db) {
        auto listed = adapter->sessions(db, 0);
        ASSERT_TRUE(listed);
        ASSERT_EQ(listed->size(), 1u);
        EXPECT_EQ(adapter->watermarkSince(db, listed->front(), at), chat == &copilot ? c.copilot : c.cursor)
            << adapter->tool();
      }));
    }
  }
}

}  // namespace
}  // namespace quorvan::engine
