// Delayed work is booked here and run, in booking order, when the test says so.
#pragma once

#include <deque>
#include <functional>

namespace quorvan::testing {

struct ManualQueue {
  std::deque<std::function<void()>> work;
  // A scheduler that ignores the delay and books the work.
  std::function<void(double, std::function<void()>)> schedule() {
    return [this](double, std::function<void()> w) { work.push_back(std::move(w)); };
  }
  // Runs what is booked, and what that books, until nothing is left.
  void run() {
    while (!work.empty()) {
      auto w = std::move(work.front());
      work.pop_front();
      w();
    }
  }
};

}  // namespace quorvan::testing
