#include "QuorvanDaemon/Gateway/Assembly/BackgroundLane.h"

#include <cmath>

namespace quorvan::daemon {

BackgroundLane::BackgroundLane(int threads) {
  for (int i = 0; i < std::max(threads, 1); ++i) threads_.emplace_back([this] { loop(); });
}

BackgroundLane::~BackgroundLane() { stop(); }

void BackgroundLane::after(double seconds, std::function<void()> job) {
  if (std::isnan(seconds) || seconds < 0) seconds = 0;
  seconds = std::min(seconds, 365.0 * 24 * 3600);
  const auto at = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_) return;
    jobs_.emplace(std::make_pair(at, sequence_++), std::move(job));
  }
  wake_.notify_one();
}

void BackgroundLane::stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  std::lock_guard<std::mutex> hold(lock_);
  threads_.clear();
}

void BackgroundLane::loop() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!stopping_) {
    if (jobs_.empty()) {
      wake_.wait(hold);
      continue;
    }
    auto first = jobs_.begin();
    // A copy: while this worker waits, stop() or another worker may erase the entry,
    // and wait_until reads its deadline again after waking.
    const Clock::time_point due = first->first.first;
    if (due > Clock::now()) {
      wake_.wait_until(hold, due);
      continue;
    }
    auto job = std::move(first->second);
    jobs_.erase(first);
    ++running_;
    hold.unlock();
    try {
      job();
    } catch (...) {
    }
    job = nullptr;
    hold.lock();
    --running_;
    if (running_ == 0 && jobs_.empty()) idle_.notify_all();
  }
  idle_.notify_all();
}

bool BackgroundLane::waitIdle(double seconds) {
  std::unique_lock<std::mutex> hold(lock_);
  return idle_.wait_for(hold, std::chrono::duration<double>(seconds),
                        [this] { return stopping_ || (running_ == 0 && jobs_.empty()); });
}

}  // namespace quorvan::daemon
