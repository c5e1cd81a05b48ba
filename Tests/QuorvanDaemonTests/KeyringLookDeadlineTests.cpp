// The bound of one look at the keyring: a service that never answers is given up on at
// the limit (its call asked to end through its cancel), while one that answers is never
// cancelled, whether its call returns or throws.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "QuorvanKeyring/LookDeadline.h"

namespace quorvan::keyring {
namespace {

using namespace std::chrono_literals;

// A call that blocks until it is cancelled, as libsecret's does on a service that never
// answers (or on a prompt nobody sees) once its cancellable is cancelled.
struct HungCall {
  std::mutex lock;
  std::condition_variable woken;
  bool cancelled = false;
  std::atomic<int> cancels{0};
  void cancel() {
    ++cancels;
    {
      std::lock_guard guard(lock);
      cancelled = true;
    }
    woken.notify_all();
  }
  // Blocks at most `cap` (so that a broken bound fails the test instead of hanging it).
  bool waitForCancel(std::chrono::milliseconds cap) {
    std::unique_lock guard(lock);
    return woken.wait_for(guard, cap, [&] { return cancelled; });
  }
};

TEST(KeyringLookDeadline, AHungCallIsCancelledAtTheLimitAndAnAnsweredOneNever) {
  struct Case {
    const char* name;
    bool hangs;   // the call waits for its cancel
    bool throws;  // the call ends with an error of its own
  };
  const Case cases[] = {
      {"a service that never answers", true, false},
      {"a service that answers", false, false},
      {"a service that refuses at once", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HungCall call;
    const auto start = std::chrono::steady_clock::now();
    bool expired = false;
    bool threw = false;
    try {
      LookDeadline deadline(300ms, [&] { call.cancel(); });
      if (c.hangs) {
        EXPECT_TRUE(call.waitForCancel(20s)) << "the look was never given up on";
      }
      if (c.throws) throw std::runtime_error("refused");
      expired = deadline.expired();
      EXPECT_GE(deadline.left(), 1ms);
    } catch (const std::runtime_error&) {
      threw = true;
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(threw, c.throws);
    EXPECT_EQ(expired, c.hangs);
    EXPECT_EQ(call.cancels.load(), c.hangs ? 1 : 0);
    if (c.hangs) {
      EXPECT_GE(took, 300ms) << "given up on before its limit";
    }
  }
}

}  // namespace
}  // namespace quorvan::keyring
