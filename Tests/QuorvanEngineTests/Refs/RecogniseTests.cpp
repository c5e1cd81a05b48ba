#include <gtest/gtest.h>

#include <atomic>

#include "QuorvanEngine/Refs/Recognise.h"

using namespace quorvan::engine;
using namespace std::chrono_literals;

TEST(Recognise, AnswersWithinTheDeadlineOrNone) {
  Recognise r;
  EXPECT_EQ(r.withDeadline<int>(2s, [](std::stop_token) -> std::optional<int> {
    std::this_thread::sleep_for(2ms);
    return 7;
  }),
            7);

  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(r.withDeadline<int>(5s, [](std::stop_token) -> std::optional<int> { return std::nullopt; }), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);  // not held until the deadline

  std::atomic<bool> askedToStop{false};
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(r.withDeadline<int>(20ms,
                                [&](std::stop_token stop) -> std::optional<int> {
                                  while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
                                  askedToStop = true;
                                  return 1;  // too late: dropped
                                }),
            std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  for (int i = 0; i < 60000 && !askedToStop; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(askedToStop);
}

TEST(Recognise, ABodyThatIgnoresStopIsLeftBehindAndJoinedAtTheEnd) {
  std::atomic<bool> release{false};
  {
    Recognise r;
    EXPECT_EQ(r.withDeadline<int>(5ms,
                                  [&](std::stop_token) -> std::optional<int> {
                                    while (!release) std::this_thread::sleep_for(1ms);
                                    return 1;
                                  }),
              std::nullopt);
    EXPECT_EQ(r.withDeadline<int>(1s, [](std::stop_token) -> std::optional<int> { return 2; }), 2);
    release = true;
  }
}
