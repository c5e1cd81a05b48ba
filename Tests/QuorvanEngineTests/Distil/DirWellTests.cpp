#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "QuorvanEngine/Distil/DirWell.h"
#include "QuorvanEngine/Refs/RepoCache.h"
#include "QuorvanEngine/Refs/RepoReader.h"
#include "Fixtures/ThreadCount.h"

namespace quorvan::engine {
namespace {

// Every folder is outside any repository; each answer waits until the gate opens.
class GatedReader final : public RepoReader {
 public:
  void open() {
    {
      std::lock_guard g(lock_);
      open_ = true;
    }
    opened_.notify_all();
  }
  RootProbe root(const std::string&) override {
    std::unique_lock g(lock_);
    opened_.wait(g, [this] { return open_; });
    return RootProbe::answer(std::nullopt);
  }
  std::optional<std::string> remoteURL(const std::string&) override { return std::nullopt; }
  std::optional<std::string> firstCommit(const std::string&) override { return std::nullopt; }
  std::optional<std::string> branch(const std::string&) override { return std::nullopt; }

 private:
  std::mutex lock_;  // guards open_
  std::condition_variable opened_;
  bool open_ = false;
};

using quorvan::testing::threadsOfThisProcess;
using quorvan::testing::threadsOnceAtMost;

// Two thousand folders whose lookups all hang: a few pool threads, never one per folder.
TEST(DirWell, ManyFoldersShareASmallPoolAndEveryOneIsAnsweredInTheEnd) {
  auto reader = std::make_shared<GatedReader>();
  auto repo = std::make_shared<RepoCache>(reader);
  const std::size_t before = threadsOfThisProcess();
  {
    auto well = DirWell::make();
    auto folder = [](int i) { return "/home/u/folder-" + std::to_string(i); };
    for (int i = 0; i < 2000; ++i) well->kick(folder(i), repo, false);
    EXPECT_LE(threadsOfThisProcess(), before + DirWell::kLookupThreads);
    EXPECT_TRUE(well->busy());

    reader->open();
    // The queue holds a bounded number; the rest are kicked again, as a later pass does.
    for (int round = 0; round < 4; ++round) {
      well->drain();
      for (int i = 0; i < 2000; ++i) well->kick(folder(i), repo, false);
    }
    well->drain();
    int answered = 0;
    for (int i = 0; i < 2000; ++i) answered += well->isNotARepo(folder(i)) ? 1 : 0;
    EXPECT_EQ(answered, 2000);
    EXPECT_LE(threadsOfThisProcess(), before + DirWell::kLookupThreads);
  }
  EXPECT_LE(threadsOnceAtMost(before), before);  // the pool is joined with the well
}

// A well that goes away with lookups still queued and one stuck in git joins its pool
// once the stuck one returns, and leaves nothing behind.
TEST(DirWell, GoingAwayDropsQueuedLookups) {
  auto reader = std::make_shared<GatedReader>();
  auto repo = std::make_shared<RepoCache>(reader);
  const std::size_t before = threadsOfThisProcess();
  std::thread opener;
  {
    auto well = DirWell::make();
    for (int i = 0; i < 50; ++i) well->kick("/tmp/f" + std::to_string(i), repo, false);
    opener = std::thread([reader] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      reader->open();
    });
  }
  opener.join();
  EXPECT_LE(threadsOnceAtMost(before), before);
}

}  // namespace
}  // namespace quorvan::engine
