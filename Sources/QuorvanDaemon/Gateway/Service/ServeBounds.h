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
// what it uses. The threads are owned by one process-wide table: a finished one is
// joined by the next call, and those still running when the process ends are told to
// stop and joined then. At most kMaxRacingWorks of them live at once; past that a call
// answers `timedOut` at once instead of starting one more, so work that ignores its
// token cannot pile up threads.
// Thread-safe; no state outlives a call except a work still running after its race.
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
#include <vector>
#include <system_error>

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
// The threads of raced works, each joined once finished, by the next start() or at the
// latest when the process ends. Thread-safe.
class RacingThreads {
 public:
  static RacingThreads& shared() {
    static RacingThreads threads;
    return threads;
  }
  ~RacingThreads() {
    std::vector<Entry> all;
    {
      std::lock_guard<std::mutex> hold(lock_);
      all.swap(entries_);
    }
    for (auto& e : all) e.stop.request_stop();
    for (auto& e : all) e.thread.join();
  }

  // Runs `body` on a new owned thread; false when kMaxRacingWorks still run or no
  // thread could be had. `stop` is requested when the process ends first.
  bool start(std::function<void()> body, std::stop_source stop) {
    std::vector<std::thread> finished;
    bool started = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->done->load()) {
          finished.push_back(std::move(it->thread));
          it = entries_.erase(it);
        } else {
          ++it;
        }
      }
      if (entries_.size() < static_cast<std::size_t>(kMaxRacingWorks)) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        try {
          std::thread thread([body = std::move(body), done] {
            body();
            done->store(true);  // the last step: the thread only returns after this
          });
          entries_.push_back(Entry{std::move(thread), done, std::move(stop)});
          started = true;
        } catch (const std::system_error&) {
        }
      }
    }
    for (auto& t : finished) t.join();
    return started;
  }

  // Threads started and not yet joined, finished or not.
  std::size_t unjoined() {
    std::lock_guard<std::mutex> hold(lock_);
    return entries_.size();
  }

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
    std::stop_source stop;
  };
  std::mutex lock_;  // guards entries_
  std::vector<Entry> entries_;
};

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

  bool started = detail::RacingThreads::shared().start(
      [race, work = std::move(work)]() mutable {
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
      },
      race->workStop);
  if (!started) return Bounded<A>::timedOut();  // too many works still running, or no thread: none is started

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
