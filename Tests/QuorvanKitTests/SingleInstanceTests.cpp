#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Fixtures/TempDir.h"
#include "QuorvanKit/MainQueue.h"
#include "QuorvanKit/SingleInstance.h"

namespace quorvan::kit {
namespace {

// One holder at a time; the lock goes with its holder, also when the holder is a
// process that ends without cleaning up (the kernel drops it).
TEST(SingleInstance, OneHolderAndNothingStaleAfterItEnds) {
  testing::TempDir dir;
  const auto path = SingleInstance::lockPath(dir.path().string(), "dev.quorvan.quorvan.menubar");
  EXPECT_EQ(path, dir.path().string() + "/dev.quorvan.quorvan.menubar.lock");
  {
    auto first = SingleInstance::claim(path);
    ASSERT_TRUE(first);
    EXPECT_FALSE(SingleInstance::claim(path));
    auto moved = std::move(*first);
    EXPECT_FALSE(SingleInstance::claim(path));
  }
  EXPECT_TRUE(SingleInstance::claim(path));

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    auto held = SingleInstance::claim(path);
    char c = held ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  EXPECT_FALSE(SingleInstance::claim(path));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(SingleInstance::claim(path));
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_THROW(SingleInstance::claim(dir.path().string() + "/missing/x.lock"), std::runtime_error);
}

// A launch that finds the lock held hands its request over and exits 0; one that
// cannot open the lock file exits 1; neither holds an instance.
TEST(SingleInstance, ASecondLaunchHandsItsRequestOver) {
  struct Posted : Notifier {
    std::vector<Notification> posted;
    void post(const Notification& n) override { posted.push_back(n); }
    std::uint64_t observe(const std::string&, Handler) override { return 0; }
    void remove(std::uint64_t) override {}
  } bus;
  testing::TempDir dir;
  const auto path = SingleInstance::lockPath(dir.path().string(), "app");
  const Notification request{"app.reopen", "stats", std::nullopt};
  std::vector<std::string> said;
  auto say = [&](const std::string& line) { said.push_back(line); };

  auto first = claimOrHandOver(path, &bus, request, say);
  ASSERT_TRUE(first.instance);
  EXPECT_TRUE(bus.posted.empty());
  EXPECT_TRUE(said.empty());

  auto second = claimOrHandOver(path, &bus, request, say);
  EXPECT_FALSE(second.instance);
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(bus.posted, std::vector<Notification>{request});
  auto third = claimOrHandOver(path, nullptr, request, say);
  EXPECT_FALSE(third.instance);
  EXPECT_EQ(third.exitCode, 0);
  EXPECT_EQ(said.back(), "already running; with no session bus this request cannot be handed over");

  auto broken = claimOrHandOver(dir.path().string() + "/missing/x.lock", &bus, request, say);
  EXPECT_FALSE(broken.instance);
  EXPECT_EQ(broken.exitCode, 1);
  EXPECT_EQ(bus.posted.size(), 1u);
}

TEST(ManualMainQueue, RunsTimersInTimeOrderAndPostsInPostingOrder) {
  using namespace std::chrono_literals;
  ManualMainQueue queue;
  std::vector<std::string> ran;
  queue.postAfter(30s, [&] { ran.push_back("30s"); });
  queue.postAfter(10s, [&] {
    ran.push_back("10s");
    queue.postAfter(5s, [&] { ran.push_back("15s"); });
  });
  queue.post([&] { ran.push_back("a"); });
  queue.post([&] { ran.push_back("b"); });
  queue.runReady();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
  queue.advance(20s);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "10s", "15s"}));
  EXPECT_EQ(queue.now().time_since_epoch(), 20s);
  queue.advance(10s);
  EXPECT_EQ(ran.back(), "30s");
  EXPECT_EQ(queue.pending(), 0u);
}

}  // namespace
}  // namespace quorvan::kit
