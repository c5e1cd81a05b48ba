// ResumeOnce: lets several racing parties (typically a piece of work and its deadline)
// try to finish one suspended wait, while only the first of them does.
//
// `resume(f)` runs `f` (the resumption) only for the first caller, and runs it while
// holding the lock, so no second resumption can start before the first is recorded.
// Shared by the racing threads (hold it in a shared_ptr); the lock is its only
// synchronisation.
#pragma once

#include <mutex>
#include <utility>

namespace quorvan::engine {

class ResumeOnce {
 public:
  ResumeOnce() = default;
  ResumeOnce(const ResumeOnce&) = delete;
  ResumeOnce& operator=(const ResumeOnce&) = delete;

  // True when this call won the race and ran `resumption`.
  template <class F>
  bool resume(F&& resumption) {
    std::lock_guard<std::mutex> g(lock_);
    if (done_) return false;
    done_ = true;
    std::forward<F>(resumption)();
    return true;
  }

  bool isDone() const {
    std::lock_guard<std::mutex> g(lock_);
    return done_;
  }

 private:
  mutable std::mutex lock_;  // guards done_
  bool done_ = false;
};

}  // namespace quorvan::engine
