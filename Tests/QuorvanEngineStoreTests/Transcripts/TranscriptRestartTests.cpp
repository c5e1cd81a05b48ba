// The transcript lane over a real encrypted store that is closed and reopened, as a
// daemon restart does: every transcript line is stored exactly once, a halt part-way
// through a file included, and nothing written before the restart is written again.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <memory>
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

TEST(TranscriptRestart, EveryLineIsStoredOnceAcrossHaltsAndAReopen) {
  quorvan::testing::TempDir dir;
  auto source = std::make_shared<FixtureTranscriptSource>();
  const auto old = static_cast<std::int64_t>(T0 - 3600);
  source->add("claude", "s", "/p/s.jsonl", userLine(-3600, "history"), old, old);
  {
    DaemonRun run(dir, source, T0);
    run.tick();  // enrolled at its end: history is not replayed
    std::string five;
    for (int i = 0; i < 5; ++i) five += userLine(60 + i, std::string(40000, static_cast<char>('a' + i)));
    source->append("/p/s.jsonl", five, old + 1);
    run.loop->tick();
    run.halt->asks = 0;
    run.halt->haltAfterAsks = 2;  // the third of five batches sees the halt
    run.applyQ.drain();
    run.commitQ.drain();
    run.halt->haltAfterAsks = -1;
    run.now += 60;
    run.tick();
    source->append("/p/s.jsonl", userLine(120, "before restart"), old + 2);
    run.now += 60;
    run.tick();
  }
  source->append("/p/s.jsonl", userLine(200, "while down"), old + 3);
  {
    DaemonRun run(dir, source, T0 + 600);
    run.tick();
    source->append("/p/s.jsonl", userLine(700, "after restart"), old + 4);
    run.now += 60;
    run.tick();
  }
  EncryptedDataStore reopened((dir / "truth.db").string(), (dir / "frames").string(), std::string("restart-pass"));
  std::vector<std::string> texts;
  std::vector<std::int64_t> ids;
  for (const auto& m : reopened.moments()) {
    texts.push_back(reopened.text(m.id).value_or(""));
    ids.push_back(m.id);
    EXPECT_EQ(m.sub, Sub::agent("claude", "s"));
  }
  ASSERT_EQ(texts.size(), 7u);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.size() > 6 && t[6] == 'a' + i && t.size() == 40006; }), 1) << i;
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "User: before restart"), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "User: after restart"), 1);
  // The live-tail law: what was appended while the daemon was down is history to the new run.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "User: while down"), 0);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  EXPECT_EQ(reopened.sessionFacts({"session:claude:s"}).size(), 1u);
}

}  // namespace
