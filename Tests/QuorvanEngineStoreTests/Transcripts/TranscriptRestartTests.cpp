// The transcript lane over a real encrypted store that is closed and reopened, as a
// daemon restart does: every transcript line is stored exactly once, across a halt
// part-way through a file, a kill between two batches, lines written while the daemon
// was down, a young file, and lines without timestamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Fixtures/AgentLines.h"
#include "Fixtures/TempDir.h"
#include "QuorvanEngine/Capture/TranscriptWriter.h"
#include "QuorvanEngine/Transcripts/TranscriptLoop.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineTests/Transcripts/TranscriptFixtures.h"

namespace {

using namespace quorvan::engine;
using namespace quorvan::engine::testing;
using quorvan::store::EncryptedDataStore;

constexpr double T0 = 1'800'000'000;

// A Claude Code user turn without a working folder.
std::string userLine(double secondsAfterT0, const std::string& text) {
  return quorvan::testing::claudeUserLine(T0 + secondsAfterT0, text, "");
}

// One daemon run: the store opened, a tailer, a writer and a loop over the same files.
struct DaemonRun {
  std::shared_ptr<EncryptedDataStore> store;
  double now;
  std::shared_ptr<HaltSwitch> halt = std::make_shared<HaltSwitch>();
  HopQueue applyQ, commitQ;
  std::shared_ptr<TranscriptTailer> tailer;
  std::unique_ptr<TranscriptLoop> loop;

  DaemonRun(const quorvan::testing::TempDir& dir, std::shared_ptr<FixtureTranscriptSource> source, double clock)
      : store(std::make_shared<EncryptedDataStore>((dir / "truth.db").string(), (dir / "frames").string(),
                                                   std::string("restart-pass"))),
        now(clock) {
    std::int64_t next = 1;
    for (const auto& m : store->moments()) next = std::max(next, m.id + 1);
    tailer = std::make_shared<TranscriptTailer>(source, TranscriptTailer::shippedReadLimit,
                                                TranscriptTailer::shippedRereadBytesPerPoll, std::nullopt,
                                                [this] { return now; });
    auto writer = std::make_shared<TranscriptWriter>(
        Gate{std::make_shared<TableIdentityPolicy>(), std::make_shared<WordContentPolicy>()},
        std::make_shared<MomentStore>(store), next, TranscriptWriter::shippedAppNames());
    loop = std::make_unique<TranscriptLoop>(tailer, writer, applyQ.hop(), commitQ.hop(), halt, true,
                                            TranscriptLoop::shippedProfiles([this] { return now; }),
                                            TranscriptLoop::shippedTitles());
  }
  void tick() {
    loop->tick();
    applyQ.drain();
    commitQ.drain();
  }
};

// A Cursor agent line: no timestamp, dated when read.
std::string cursorLine(const std::string& text) {
  return R"({"role":"user","message":{"content":[{"type":"text","text":"<user_query>)" + text +
         R"(</user_query>"}]}})" + "\n";
}

std::vector<std::string> storedTexts(const quorvan::testing::TempDir& dir) {
  EncryptedDataStore reopened((dir / "truth.db").string(), (dir / "frames").string(), std::string("restart-pass"));
  std::vector<std::string> texts;
  std::vector<std::int64_t> ids;
  for (const auto& m : reopened.moments()) {
    texts.push_back(reopened.text(m.id).value_or(""));
    ids.push_back(m.id);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  return texts;
}

long occurrences(const std::vector<std::string>& texts, const std::string& needle) {
  return std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(needle) != std::string::npos; });
}

// How many stored lines equal `line` exactly. A moment holds a whole batch, so one line
// may share its moment with the lines read after it; and one text may be part of another
// ("while down" of "cursor while down"): lines are counted, not moments or substrings.
long storedLines(const std::vector<std::string>& texts, const std::string& line) {
  long n = 0;
  for (const auto& t : texts) {
    std::size_t start = 0;
    while (start <= t.size()) {
      const std::size_t end = std::min(t.find('\n', start), t.size());
      if (t.compare(start, end - start, line) == 0) ++n;
      start = end + 1;
    }
  }
  return n;
}

TEST(TranscriptRestart, EveryLineIsStoredOnceAcrossHaltsKillsAndRestarts) {
  quorvan::testing::TempDir dir;
  auto source = std::make_shared<FixtureTranscriptSource>();
  const auto old = static_cast<std::int64_t>(T0 - 3600);
  source->add("claude", "s", "/p/s.jsonl", userLine(-3600, "history"), old, old);
  // Born seconds ago: read from its first line, and never again after a restart.
  source->add("claude", "y", "/p/y.jsonl", userLine(-5, "young first"), static_cast<std::int64_t>(T0 - 5),
              static_cast<std::int64_t>(T0 - 5));
  // Cursor lines carry no timestamp: only the stored position keeps them from repeating.
  source->add("cursor", "c", "/p/c.jsonl", cursorLine("cursor history"), old, old);
  std::string five;
  for (int i = 0; i < 5; ++i) five += userLine(60 + i, std::string(40000, static_cast<char>('a' + i)));
  {
    DaemonRun run(dir, source, T0);
    run.tick();  // s and c enrolled at their end; y read from its start
    source->append("/p/c.jsonl", cursorLine("cursor one"), old + 1);
    run.now += 2;
    run.tick();
    source->append("/p/s.jsonl", five, old + 1);
    run.loop->tick();
    run.halt->asks = 0;
    run.halt->haltAfterAsks = 2;  // the third of five batches sees the halt
    run.applyQ.drain();
    run.commitQ.drain();
    run.halt->haltAfterAsks = -1;
    run.now += 60;
    run.tick();  // the rest of the five, once
    source->append("/p/s.jsonl", five + userLine(130, "after the kill"), old + 2);
    run.loop->tick();
    run.halt->asks = 0;
    run.halt->haltAfterAsks = 2;
    run.applyQ.drain();
    // Killed here: two batches of the second five are stored, the rest never ran.
  }
  source->append("/p/s.jsonl", userLine(200, "while down"), old + 3);
  source->append("/p/c.jsonl", cursorLine("cursor while down"), old + 3);
  {
    DaemonRun run(dir, source, T0 + 30);  // y is still young: it must not be read from its start again
    run.tick();
    source->append("/p/s.jsonl", userLine(700, "after restart"), old + 4);
    run.now += 60;
    run.tick();
  }
  {
    DaemonRun run(dir, source, T0 + 900);  // a second restart with nothing new
    run.tick();
    run.now += 60;
    run.tick();
  }
  const auto texts = storedTexts(dir);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(storedLines(texts, "User: " + std::string(40000, static_cast<char>('a' + i))), 2)
        << i;  // once per copy of the five written
  for (const char* line : {"young first", "cursor one", "after the kill", "while down", "cursor while down",
                           "after restart"})
    EXPECT_EQ(storedLines(texts, std::string("User: ") + line), 1) << line;
  EXPECT_EQ(occurrences(texts, "history"), 0);  // the live-tail law still holds for first sight
}

TEST(TranscriptRestart, AFileReplacedWhileDownIsNotResumedInto) {
  quorvan::testing::TempDir dir;
  auto source = std::make_shared<FixtureTranscriptSource>();
  const auto old = static_cast<std::int64_t>(T0 - 3600);
  source->add("claude", "s", "/p/s.jsonl", userLine(-3600, "history"), old, old);
  {
    DaemonRun run(dir, source, T0);
    run.tick();
    source->append("/p/s.jsonl", userLine(10, "kept"), old + 1);
    run.now += 2;
    run.tick();
  }
  source->replace("/p/s.jsonl", userLine(20, "rewritten whole") + userLine(21, "also old"), old + 2);
  {
    DaemonRun run(dir, source, T0 + 60);
    run.tick();  // another inode: enrolled at its end, like any file with history
    source->append("/p/s.jsonl", userLine(70, "new after replace"), old + 3);
    run.now += 2;
    run.tick();
  }
  const auto texts = storedTexts(dir);
  EXPECT_EQ(texts, (std::vector<std::string>{"User: kept", "User: new after replace"}));
}

// A session an agent begins while the daemon is stopped is stored whole after the
// restart, whatever the file's age by then: the lane keeps each poll's start in the
// store, and a file born after the last one holds only lines written while down. A
// resumed session's copy of older history, and a file born before the stop that the
// stopped daemon never saw, stay out.
TEST(TranscriptRestart, ASessionBegunWhileStoppedIsStoredWhole) {
  struct Case {
    const char* name;
    double bornAfterStop;  // seconds after the last poll of the first run
    double downFor;        // seconds from that poll to the restart
  };
  const std::vector<Case> cases{
      {"begun while stopped, a line 75 s later", 10, 200},
      {"begun while stopped, hours before the restart", 10, 5 * 3600},
      {"begun just before the first poll after the restart", 198, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quorvan::testing::TempDir dir;
    auto source = std::make_shared<FixtureTranscriptSource>();
    const auto old = static_cast<std::int64_t>(T0 - 3600);
    source->add("claude", "s", "/p/s.jsonl", userLine(-3600, "history"), old, old);
    const double lastPoll = T0 + 60;
    {
      DaemonRun run(dir, source, T0);
      run.tick();
      run.now = lastPoll;
      run.tick();
    }
    // Stopped. A file the stopped daemon never listed, born before its last poll.
    auto& unseen = source->add("claude", "u", "/p/u.jsonl", userLine(-1800, "unseen history"), old, old);
    unseen.birth = static_cast<std::int64_t>(lastPoll - 30);
    const double born = lastPoll + c.bornAfterStop;
    const double restart = lastPoll + c.downFor;
    source->add("claude", "d", "/p/d.jsonl",
                             userLine(-7200, "copied history") + userLine(born - T0, "first while down") +
                                 userLine(born + 1 - T0, "second while down"),
                             static_cast<std::int64_t>(born + 1), static_cast<std::int64_t>(born));
    if (c.bornAfterStop + 75 < c.downFor)
      source->append("/p/d.jsonl", userLine(born + 75 - T0, "third while down"), static_cast<std::int64_t>(born + 75));
    {
      DaemonRun run(dir, source, restart);
      source->append("/p/d.jsonl", userLine(restart + 1 - T0, "after the restart"), static_cast<std::int64_t>(restart + 1));
      run.now = restart + 2;
      run.tick();
      run.now += 60;
      run.tick();
    }
    const auto texts = storedTexts(dir);
    for (const char* line : {"first while down", "second while down", "after the restart"})
      EXPECT_EQ(storedLines(texts, std::string("User: ") + line), 1) << line;
    if (c.bornAfterStop + 75 < c.downFor) {
      EXPECT_EQ(storedLines(texts, "User: third while down"), 1);
    }
    EXPECT_EQ(occurrences(texts, "history"), 0);
  }
}

}  // namespace

namespace {

// A crash loop under load: an agent writes a line every second, a new session file
// every 20 lines; each run of the daemon polls once a second, its store writes lag
// behind its polls (a busy capture queue leaves part of each tick's work queued), and
// it is killed a moment after it starts, the queued work lost; the pauses between runs
// grow as a supervisor's do. Older history in files that were there before the first
// run is never read; every line written since is stored once.
struct CrashLoop {
  quorvan::testing::TempDir dir;
  std::shared_ptr<FixtureTranscriptSource> source = std::make_shared<FixtureTranscriptSource>();
  double clock = T0;
  int files = 0, written = 0;
  std::string current;
  std::vector<std::string> lines;

  void write() {
    if (written % 20 == 0) {
      current = "/p/crash-" + std::to_string(files) + ".jsonl";
      source->add("claude", "crash-" + std::to_string(files), current, "", static_cast<std::int64_t>(clock),
                  static_cast<std::int64_t>(clock));
      ++files;
    }
    const std::string text = "crash line " + std::to_string(written++);
    source->append(current, userLine(clock - T0, text), static_cast<std::int64_t>(clock));
    lines.push_back("User: " + text);
  }
  // Moves the clock on by `seconds`, a line each whole second.
  void pass(double seconds) {
    for (double left = seconds; left > 0; left -= 1) {
      clock += std::min(1.0, left);
      write();
    }
  }
};

TEST(TranscriptRestart, ACrashLoopUnderLoadLosesNoLineAndStoresNoneTwice) {
  struct Case {
    const char* name;
    int backlog;  // queued store writes each tick leaves for later (the rest run)
  };
  for (const Case& c : std::vector<Case>{{"store writes keep up", 0}, {"store writes lag one poll", 2},
                                         {"store writes lag several polls", 5}}) {
    SCOPED_TRACE(c.name);
    CrashLoop loop;
    const auto old = static_cast<std::int64_t>(T0 - 3600);
    loop.source->add("claude", "h", "/p/h.jsonl", userLine(-3600, "old history"), old, old);
    std::mt19937 random(7);
    {
      DaemonRun first(loop.dir, loop.source, loop.clock);
      first.tick();  // the first run ever: the old file is enrolled at its end
    }
    double pause = 1;
    for (int kill = 0; kill < 16; ++kill) {
      DaemonRun run(loop.dir, loop.source, loop.clock);
      const int ticks = static_cast<int>(random() % 3);  // killed 0-2 polls after it starts
      for (int t = 0; t < ticks; ++t) {
        run.now = loop.clock;
        run.loop->tick();
        while (static_cast<int>(run.applyQ.work.size()) > c.backlog) {
          auto f = std::move(run.applyQ.work.front());
          run.applyQ.work.pop_front();
          f();
        }
        run.commitQ.drain();
        loop.pass(1);
      }
      loop.pass(pause);  // killed: what is queued is lost; down for the supervisor's pause
      pause = std::min(pause * 2, 270.0);
      if (kill % 8 == 7) pause = 1;
    }
    {
      DaemonRun last(loop.dir, loop.source, loop.clock);
      for (int t = 0; t < 3; ++t) {
        last.now = loop.clock;
        last.tick();
        loop.clock += 1;
      }
    }
    const auto texts = storedTexts(loop.dir);
    std::vector<std::string> wrong;
    for (const auto& line : loop.lines)
      if (long n = storedLines(texts, line); n != 1) wrong.push_back(line + " ×" + std::to_string(n));
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << loop.lines.size() << " lines, e.g. " << wrong.front();
    EXPECT_EQ(occurrences(texts, "old history"), 0);
  }
}

}  // namespace

namespace {

// The user agrees to the terms at R while agents have sessions open; the lane's first
// poll comes some time later. What the open sessions gained since R is stored, nothing
// written before it (in the same files or others), and once the lane has polled the
// agreement no longer opens any file: a file first seen later keeps the live-tail law.
TEST(TranscriptRestart, TheFirstPollAfterAgreeingReadsWhatOpenSessionsGainedSinceTheReceipt) {
  quorvan::testing::TempDir dir;
  auto source = std::make_shared<FixtureTranscriptSource>();
  const double agreed = T0;
  const auto at = [](double s) { return static_cast<std::int64_t>(s); };
  // An open session an hour old, written to 10 s after the agreement.
  source->add("claude", "open", "/p/open.jsonl",
              userLine(-3600, "open history") + userLine(-5, "open just before") + userLine(10, "open after agreeing"),
              at(agreed + 10), at(agreed - 3600));
  // Untouched since before the agreement.
  source->add("claude", "idle", "/p/idle.jsonl", userLine(-600, "idle history"), at(agreed - 600), at(agreed - 3600));
  // Touched after the agreement, its lines all from before it.
  source->add("claude", "touched", "/p/touched.jsonl", userLine(-30, "touched history"), at(agreed + 3),
              at(agreed - 3600));
  // Born a moment before the agreement: young, but its first line predates the agreement.
  source->add("claude", "young", "/p/young.jsonl", userLine(-20, "young before") + userLine(5, "young after"),
              at(agreed + 5), at(agreed - 25));
  // Codex lines carry their time too.
  source->add("codex", "cx", "/p/cx.jsonl",
              quorvan::testing::codexUserLine(T0 - 900, "codex history") +
                  quorvan::testing::codexUserLine(T0 + 12, "codex after agreeing"),
              at(agreed + 12), at(agreed - 3600));
  // Cursor's lines carry none: nothing before the first poll can be told from history.
  source->add("cursor", "cu", "/p/cu.jsonl", cursorLine("cursor history"), at(agreed + 8), at(agreed - 3600));
  {
    DaemonRun run(dir, source, agreed + 25);
    run.loop->agreedAt([agreed] { return std::optional<double>(agreed); });
    run.tick();
    source->append("/p/cu.jsonl", cursorLine("cursor after the first poll"), at(agreed + 30));
    source->append("/p/idle.jsonl", userLine(31, "idle after the first poll"), at(agreed + 31));
    run.now += 10;
    run.tick();
  }
  // Later runs: the agreement is older than the lane's last poll.
  source->add("claude", "later", "/p/later.jsonl", userLine(-3000, "later history"), at(agreed + 200),
              at(agreed - 3600));
  {
    DaemonRun run(dir, source, agreed + 400);
    run.loop->agreedAt([agreed] { return std::optional<double>(agreed); });
    run.tick();
  }
  const auto texts = storedTexts(dir);
  struct Case {
    const char* line;
    long stored;
  };
  for (const Case& c : {Case{"User: open after agreeing", 1}, Case{"User: young after", 1},
                        Case{"User: codex after agreeing", 1}, Case{"User: cursor after the first poll", 1},
                        Case{"User: idle after the first poll", 1}, Case{"User: open history", 0},
                        Case{"User: open just before", 0}, Case{"User: idle history", 0},
                        Case{"User: touched history", 0}, Case{"User: young before", 0},
                        Case{"User: codex history", 0}, Case{"User: cursor history", 0},
                        Case{"User: later history", 0}})
    EXPECT_EQ(storedLines(texts, c.line), c.stored) << c.line;
}

// A first poll that cannot stamp a file, or whose listing misses it, must not forget
// the file's stored position: the file is resumed from it once it is seen again, and
// what was written while the daemon was down is stored once.
TEST(TranscriptRestart, AStoredPositionOutlivesAFirstPollThatMissedItsFile) {
  struct Case {
    const char* name;
    bool listed, stampable;
    bool kept;  // resumed (its new line stored) rather than enrolled afresh at its end
  };
  for (const Case& c : std::vector<Case>{{"not listed at the first poll", false, true, true},
                                         {"not stampable at the first poll", true, false, true},
                                         {"listed and stamped (as ever)", true, true, true}}) {
    SCOPED_TRACE(c.name);
    quorvan::testing::TempDir dir;
    auto source = std::make_shared<FixtureTranscriptSource>();
    const auto old = static_cast<std::int64_t>(T0 - 3600);
    source->add("claude", "s", "/p/s.jsonl", userLine(-3600, "history"), old, old);
    {
      DaemonRun run(dir, source, T0);
      run.tick();
      source->append("/p/s.jsonl", userLine(10, "first run"), old + 1);
      run.now += 2;
      run.tick();
    }
    source->append("/p/s.jsonl", userLine(100, "while down"), old + 2);
    {
      DaemonRun run(dir, source, T0 + 200);
      source->files_["/p/s.jsonl"].listed = c.listed;
      source->files_["/p/s.jsonl"].stampable = c.stampable;
      run.tick();
      source->files_["/p/s.jsonl"].listed = true;
      source->files_["/p/s.jsonl"].stampable = true;
      run.now += 2;
      run.tick();
    }
    {
      DaemonRun run(dir, source, T0 + 300);  // a restart after that: nothing again
      run.tick();
    }
    const auto texts = storedTexts(dir);
    EXPECT_EQ(storedLines(texts, "User: first run"), 1);
    EXPECT_EQ(storedLines(texts, "User: while down"), c.kept ? 1 : 0);
    EXPECT_EQ(occurrences(texts, "history"), 0);
  }
}

}  // namespace
