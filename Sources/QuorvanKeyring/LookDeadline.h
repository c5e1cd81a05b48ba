// The bound of one look at the keyring. A keyring call runs on the caller's thread; a
// watchdog beside it asks the call to give up (through `cancel`, which must be safe to
// call from another thread and make the call end soon, as a GLib cancellable does) once
// `limit` has passed, so that a service that never answers, or a prompt nobody sees,
// cannot hold the caller for ever. The watchdog is joined when the look ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace quorvan::keyring {

class LookDeadline {
 public:
  LookDeadline(std::chrono::milliseconds limit, std::function<void()> cancel);
  ~LookDeadline();
  LookDeadline(const LookDeadline&) = delete;
  LookDeadline& operator=(const LookDeadline&) = delete;

  // Whether the limit passed and the call was asked to give up.
  bool expired() const;
  // What is left of the limit, never less than 1 ms (a bound for a call that takes one).
  std::chrono::milliseconds left() const;

 private:
  const std::chrono::steady_clock::time_point end_;
  std::function<void()> cancel_;
  mutable std::mutex lock_;
  std::condition_variable ended_;
  bool done_ = false;
  bool expired_ = false;
  std::thread watchdog_;
};

}  // namespace quorvan::keyring
