#include "QuorvanKeyring/LookDeadline.h"

#include <algorithm>
#include <utility>

namespace quorvan::keyring {

LookDeadline::LookDeadline(std::chrono::milliseconds limit, std::function<void()> cancel)
    : end_(std::chrono::steady_clock::now() + limit), cancel_(std::move(cancel)) {
  watchdog_ = std::thread([this] {
    std::unique_lock guard(lock_);
    if (ended_.wait_until(guard, end_, [this] { return done_; })) return;
    expired_ = true;
    guard.unlock();
    if (cancel_) cancel_();
  });
}

LookDeadline::~LookDeadline() {
  {
    std::lock_guard guard(lock_);
    done_ = true;
  }
  ended_.notify_all();
  watchdog_.join();
}

bool LookDeadline::expired() const {
  std::lock_guard guard(lock_);
  return expired_;
}

std::chrono::milliseconds LookDeadline::left() const {
  const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
  return std::max(rest, std::chrono::milliseconds(1));
}

}  // namespace quorvan::keyring
