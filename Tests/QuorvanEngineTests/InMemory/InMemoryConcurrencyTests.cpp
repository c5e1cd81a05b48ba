// Many threads on one in-memory store: writers, readers and prunes interleave without a
// race, a deadlock or a lost write. Run it under the sanitizer builds as well.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "Fixtures/LockProbeSeam.h"
#include "QuorvanFoundations/UtteranceWitness.h"
#include "QuorvanEngineTests/InMemory/InMemoryFixtures.h"

namespace quorvan::testing::inmem {
namespace {

using engine::InMemoryDataStore;
using engine::Instant;

// A title seam that reads the store back while being told, as the real work list may.
struct ReadingBackSeam : engine::MeetingTitleSeam {
  InMemoryDataStore* store = nullptr;
  std::atomic<int> told{0};
  void needsTitle(const std::string& meeting) override {
    store->meetingRollup(meeting);
    ++told;
  }
  void reseed() override {}
};

TEST(InMemoryConcurrency, SeamsAreCalledWithTheStoreUnlocked) {
  InMemoryDataStore s;
  auto seam = std::make_shared<LockProbeSeam>([&] { s.putSetting("touched", "yes"); });
  s.setTextIndex(seam);
  s.setMeetingTitleSeam(seam);
  const std::string m = "meeting:zoom:1";
  s.putUtterance(m, "first", "them", std::string("Ann"), Instant(20), 0);
  s.putUtterance(m, "second", "them", std::string("Ann"), Instant(60), 0);
  s.replaceUtterances(m, "them", 0, std::vector<engine::UtteranceLine>{{"again", std::string("Ann"), Instant(20)}});
  s.deleteUtterance(m, s.meetingLines(m)[0].rowid, engine::UtteranceWitness::of("again"));
  s.putUtterance(m, "third", "me", std::nullopt, Instant(90), 1);
  s.cutUtterances(Instant(80), Instant(100));
  s.markDiarizeDone(m);
  s.forget("Ann");
  seam->join();
  EXPECT_GE(seam->notices(), 5);
  EXPECT_EQ(seam->blocked(), std::vector<std::string>{});
}

TEST(InMemoryConcurrency, WritersReadersAndPrunesLoseNothing) {
  InMemoryDataStore s;
  auto seam = std::make_shared<ReadingBackSeam>();
  seam->store = &s;
  s.setMeetingTitleSeam(seam);

  constexpr int kWriters = 4;
  constexpr int kPerWriter = 300;
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};  // rounds of writes made so far, by every writer
  std::vector<std::thread> threads;

  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      const std::string meeting = "meeting:zoom:" + std::to_string(w);
      for (int i = 0; i < kPerWriter; ++i) {
        const std::int64_t id = w * 100000 + i;
        // Kept moments lie after the prune horizon; every tenth one is old and may go.
        const double at = i % 10 == 0 ? 10.0 + i : 1000.0 + i;
        s.append(moment(id, at, "App" + std::to_string(w)), std::string("text ") + std::to_string(i), std::nullopt,
                 {"project:p" + std::to_string(w)}, {}, std::nullopt);
        s.stampDwell(id, i, 0, 0, false);
        s.close(id, i + 1, 0, 0, false);
        s.putUtterance(meeting, "line " + std::to_string(i), "them", std::nullopt, Instant(1000.0 + i), i);
        if (i % 50 == 0) s.markDiarizeDone(meeting);
        ++written;
      }
    });
  }
  threads.emplace_back([&] {  // readers
    std::int64_t rev = 0;
    while (!stop.load()) {
      auto since = s.moments(rev);
      rev = since.rev;
      s.dayLedger(Instant(0), Instant(5000), 0);
      s.momentStamp();
      s.utterances("meeting:zoom:0", std::nullopt, 20);
      s.momentIDs("project:p1");
      s.meetingsAwaitingTitle(5);
    }
  });
  // Prunes below every kept moment and line, one after each round of writes: a prune
  // holds the store's lock (which is not fair) for a walk of the whole store, and prunes
  // run back to back kept the writers out for tens of seconds on two cores.
  threads.emplace_back([&] {
    int pruned = -1;
    while (!stop.load()) {
      const int now = written.load();
      if (now == pruned) {
        std::this_thread::yield();
        continue;
      }
      pruned = now;
      s.prune(Instant(500), engine::LedgerInvalidation::noLedgerExists());
    }
  });

  for (int w = 0; w < kWriters; ++w) threads[static_cast<std::size_t>(w)].join();
  stop = true;
  for (std::size_t t = kWriters; t < threads.size(); ++t) threads[t].join();
  s.prune(Instant(500), engine::LedgerInvalidation::noLedgerExists());

  // Every kept moment is there, closed with its final dwell.
  const auto all = s.moments();
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kWriters * kPerWriter * 9 / 10));
  for (const auto& m : all) {
    EXPECT_GE(m.at.seconds, 1000.0);
    EXPECT_EQ(m.focusState, engine::FocusState::focused);
    EXPECT_EQ(m.dwellAttended, m.id % 100000 + 1);
  }
  // Each append, stamp and close raised the revision exactly once.
  EXPECT_EQ(s.moments(0).rev, kWriters * kPerWriter * 3);
  EXPECT_EQ(s.appended().size(), static_cast<std::size_t>(kWriters * kPerWriter));
  // Every line is stored once, under a rowid no other line has.
  std::set<std::int64_t> rowids;
  for (int w = 0; w < kWriters; ++w) {
    const auto lines = s.meetingLines("meeting:zoom:" + std::to_string(w));
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kPerWriter));
    for (const auto& l : lines) rowids.insert(l.rowid);
  }
  EXPECT_EQ(rowids.size(), static_cast<std::size_t>(kWriters * kPerWriter));
  EXPECT_EQ(seam->told.load(), kWriters * (kPerWriter / 50));
}

}  // namespace
}  // namespace quorvan::testing::inmem
