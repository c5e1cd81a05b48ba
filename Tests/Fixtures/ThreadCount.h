#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <thread>

namespace quorvan::testing {

// This process's threads, as /proc lists them.
inline std::size_t threadsOfThisProcess() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// This process's threads once their count has fallen to `limit`, or the count when the
// bound passes. A thread that was just joined can still be listed for a moment: the
// kernel wakes the joining thread before it takes the finished one off the list, and on
// a loaded machine that moment is long enough to be seen. A check that threads are gone
// asks this, so it fails only on a thread that really stays.
inline std::size_t threadsOnceAtMost(std::size_t limit,
                                     std::chrono::milliseconds bound = std::chrono::milliseconds(5000)) {
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const std::size_t n = threadsOfThisProcess();
    if (n <= limit || std::chrono::steady_clock::now() >= until) return n;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace quorvan::testing
