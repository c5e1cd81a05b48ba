// The desktop sensors' one-thread worker: what runs, what waits, and what is dropped
// when callers give up. No desktop needed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Platforms/Linux/DesktopLinux/DeadlineWorker.h"

namespace quorvan::platform {
namespace {

// A gate the first piece of work waits behind, holding the worker's thread.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  bool entered = false;
  void pass() {
    std::unique_lock lock(m);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  void waitEntered() {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return entered; });
  }
  void release() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
};

// Sixty callers give up while the thread is busy: none of their work runs later, each
// payload (a frame's worth of bytes) is freed as its caller leaves, and the next caller
// is served right after the busy piece instead of behind sixty stale ones.
TEST(DeadlineWorker, WorkWhoseCallerGaveUpIsDroppedWithItsPayload) {
  DeadlineWorker worker("test.worker");
  auto gate = std::make_shared<Gate>();
  std::atomic<int> ran{0};
  std::thread holder([&] { EXPECT_EQ(worker.call([gate, &ran] { gate->pass(); return ++ran; }, 30), 1); });
  gate->waitEntered();

  for (int i = 0; i < 60; ++i) {
    auto payload = std::make_shared<std::vector<char>>(5 << 20);
    std::weak_ptr<std::vector<char>> watch = payload;
    auto out = worker.call([payload = std::move(payload), &ran] { return ++ran + static_cast<int>(payload->size()); },
                           0.002);
    EXPECT_FALSE(out);
    EXPECT_TRUE(watch.expired()) << "abandoned payload " << i << " is still held";
  }
  EXPECT_EQ(worker.dropped(), 60);

  gate->release();
  holder.join();
  EXPECT_EQ(worker.call([&ran] { return ++ran; }, 30), 2);  // only the held piece ran before it
}

// One piece runs and one waits; a third caller finds the waiting place taken, waits for
// it within its own deadline and leaves without its work ever being queued.
TEST(DeadlineWorker, AtMostOnePieceWaitsBehindTheRunningOne) {
  DeadlineWorker worker("test.worker");
  auto gate = std::make_shared<Gate>();
  std::atomic<int> ran{0};
  std::thread holder([&] { EXPECT_TRUE(worker.call([gate, &ran] { gate->pass(); return ++ran; }, 30)); });
  gate->waitEntered();
  std::optional<int> waiter;
  std::thread second([&] { waiter = worker.call([&ran] { return ran += 10; }, 30); });
  // Once the second caller holds the waiting place, a third is refused at the door:
  // its deadline passes with nothing queued, so nothing of it is dropped later either.
  bool thirdRan = false, refusedAtDoor = false;
  for (int i = 0; i < 2000 && !refusedAtDoor; ++i) {
    const auto before = worker.dropped();
    if (!worker.call([&thirdRan] { thirdRan = true; return 0; }, 0.005) && worker.dropped() == before)
      refusedAtDoor = true;
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(refusedAtDoor);
  gate->release();
  holder.join();
  second.join();
  EXPECT_EQ(waiter, 11);
  EXPECT_FALSE(thirdRan);
}

// A late result is dropped but the piece finishes; a piece that throws answers nothing
// and the worker goes on; the hooks run on the worker's own thread around its pieces.
TEST(DeadlineWorker, LateAndFailingWorkAndTheHooks) {
  std::thread::id hookStart, hookStop, workThread;
  std::atomic<bool> finishedLate{false};
  {
    DeadlineWorker worker("test.worker", {[&] { hookStart = std::this_thread::get_id(); },
                                          [&] { hookStop = std::this_thread::get_id(); }});
    auto gate = std::make_shared<Gate>();
    EXPECT_FALSE(worker.call(
        [gate, &finishedLate] {
          gate->pass();
          finishedLate = true;
          return 1;
        },
        0.01));
    gate->release();
    EXPECT_FALSE(worker.call([]() -> int { throw std::runtime_error("boom"); }, 30));
    EXPECT_TRUE(finishedLate);  // the late piece ran to its end before the next one
    EXPECT_EQ(worker.call([&] { workThread = std::this_thread::get_id(); return 7; }, 30), 7);
  }
  EXPECT_EQ(hookStart, workThread);
  EXPECT_EQ(hookStop, workThread);
  EXPECT_NE(workThread, std::this_thread::get_id());
}

// The idle hook runs on the worker once no work has come for its time, and work that
// comes afterwards is still served (the text recogniser loads its model again in it),
// after which the hook runs again once the worker is idle again.
TEST(DeadlineWorker, TheIdleHookRunsOnceIdleAndAgainAfterMoreWork) {
  std::mutex m;
  std::condition_variable cv;
  int idled = 0;
  std::thread::id idleThread, workThread;
  const auto idledAtLeast = [&](int n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return idled >= n; });
  };
  DeadlineWorker worker("test.idle", {nullptr, nullptr,
                                      [&] {
                                        std::lock_guard lock(m);
                                        ++idled;
                                        idleThread = std::this_thread::get_id();
                                        cv.notify_all();
                                      },
                                      0.05});
  worker.start();
  ASSERT_TRUE(idledAtLeast(1)) << "idle with no work at all";
  EXPECT_EQ(worker.call([&] { workThread = std::this_thread::get_id(); return 3; }, 30), 3);
  ASSERT_TRUE(idledAtLeast(2)) << "idle again after the work";
  EXPECT_EQ(idleThread, workThread);
}

}  // namespace
}  // namespace quorvan::platform
