// ServeBounds: work raced against a deadline. withDeadline runs the work on a thread
// of its own and answers with whichever ends first, the work (`value`) or the budget
// (`timedOut`). The caller never waits for the loser: a late result is dropped, and
// the work is asked to stop through its stop token (cooperatively: work that ignores
// the token runs on to its end in the background, then its result is thrown away).
// The caller may pass its own stop token; requesting it answers at once, `timedOut`
// unless the work had already won.
//
// The work must own what it touches (capture by value): it can outlive the call. Its
// thread holds only the shared race state and the work itself, so it never outlives
// what it uses. At most kMaxRacingWorks such threads live at once across the process;
// past that a call answers `timedOut` at once instead of starting one more, so work
// that ignores its token cannot pile up threads.
// Thread-safe; no state outlives a call except a background work that ignores its token.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

namespace quorvan::daemon {

template <class A>
class Bounded {
 public:
  static Bounded value(A result) { return Bounded(std::move(result)); }
  static Bounded timedOut() { return Bounded(); }

  bool isTimedOut() const { return !result_.has_value(); }
  // The work's result; only for a `value`.
  const A& get() const { return *result_; }
  bool operator==(const Bounded&) const = default;

 private:
  Bounded() = default;
  explicit Bounded(A result) : result_(std::move(result)) {}
  std::optional<A> result_;
};

inline constexpr int kMaxRacingWorks = 32;

namespace detail {
// Threads running a raced work, finished or not.
inline std::atomic<int> racingWorks{0};

template <class A>
struct DeadlineRace {
  std::mutex lock;  // guards taken, result and callerGone
  std::condition_variable decided;
  bool taken = false;
  bool callerGone = false;
  std::optional<A> result;
  std::stop_source workStop;
};
}  // namespace detail

// The budget in seconds: negative and NaN count as 0.
template <class A>
Bounded<A> withDeadline(double seconds, std::function<A(std::stop_token)> work, std::stop_token caller = {}) {
  auto race = std::make_shared<detail::DeadlineRace<A>>();
  double budget = (std::isnan(seconds) || seconds < 0) ? 0.0 : seconds;
  // Far budgets are held at a century so the clock arithmetic cannot overflow.
  budget = std::min(budget, 100.0 * 365 * 24 * 3600);
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(budget));

  if (detail::racingWorks.fetch_add(1) >= kMaxRacingWorks) {
    detail::racingWorks.fetch_sub(1);
    return Bounded<A>::timedOut();  // too many works still running: none more is started
  }
  try {
    std::thread([race, work = std::move(work)]() mutable {
      struct Leaving {
        ~Leaving() { detail::racingWorks.fetch_sub(1); }
      } leaving;
      std::optional<A> result;
      try {
        result.emplace(work(race->workStop.get_token()));
      } catch (...) {
        return;  // work that throws never wins; the deadline answers
      }
      std::lock_guard<std::mutex> hold(race->lock);
      if (race->taken) return;
      race->taken = true;
      race->result = std::move(result);
      race->decided.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    detail::racingWorks.fetch_sub(1);
    return Bounded<A>::timedOut();  // no thread to run the work on
  }

  std::stop_callback onCallerStop(caller, [race] {
    std::lock_guard<std::mutex> hold(race->lock);
    race->callerGone = true;
    race->decided.notify_all();
  });

  std::unique_lock<std::mutex> hold(race->lock);
  race->decided.wait_until(hold, deadline, [&] { return race->taken || race->callerGone; });
  if (race->taken) return Bounded<A>::value(std::move(*race->result));
  race->taken = true;
  hold.unlock();
  race->workStop.request_stop();
  return Bounded<A>::timedOut();
}

}  // namespace quorvan::daemon
