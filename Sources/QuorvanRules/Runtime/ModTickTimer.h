// ModTickTimer: calls a function every `period` seconds, first one period after it is
// armed, on a named thread it owns. Destroying it wakes the thread and joins it (after
// at most the call in progress). Used by the daemon to tick the mod scheduler.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace quorvan::rules {

class ModTickTimer {
 public:
  ModTickTimer(double period, std::function<void()> tick) : period_(period), tick_(std::move(tick)) {
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> hold(lock_);
      while (!stopping_) {
        if (wake_.wait_for(hold, std::chrono::duration<double>(period_), [&] { return stopping_; })) break;
        hold.unlock();
        try {
          tick_();
        } catch (...) {
          // A failed tick never stops the next one.
        }
        hold.lock();
      }
    });
  }
  ~ModTickTimer() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  ModTickTimer(const ModTickTimer&) = delete;
  ModTickTimer& operator=(const ModTickTimer&) = delete;

 private:
  const double period_;
  std::function<void()> tick_;
  std::mutex lock_;  // guards stopping_
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quorvan::rules
