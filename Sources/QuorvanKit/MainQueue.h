// MainQueue and BlockingWork: the two seams a view model runs on. Every field of a
// model is touched only by closures on its MainQueue (the UI thread in the apps); a
// call that blocks (a gateway request, a child process) runs through BlockingWork and
// posts its result back to the MainQueue.
//
// The Qt apps post with QTimer::singleShot; tests use ManualMainQueue, a queue on a
// fake clock that runs only when told, so thirty-second timers and twelve-second
// deadlines test instantly and in a fixed order, and ManualWork, which holds blocking
// jobs until the test lets them run (or never, for a daemon that hangs).
#pragma once
#include <thread>
#include <memory>
#include <list>
#include <atomic>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace quorvan::kit {

class MainQueue {
 public:
  using Clock = std::chrono::steady_clock;
  using Task = std::function<void()>;
  virtual ~MainQueue() = default;
  // Runs the task on the main thread after the tasks already posted. Any thread.
  virtual void post(Task task) = 0;
  // Runs the task on the main thread once `delay` has passed. Any thread.
  virtual void postAfter(std::chrono::milliseconds delay, Task task) = 0;
  // The queue's monotonic time (a fake clock in tests).
  virtual Clock::time_point now() const = 0;
};

class BlockingWork {
 public:
  using Job = std::function<void()>;
  virtual ~BlockingWork() = default;
  // Runs the job away from the main thread; it may block as long as it likes.
  virtual void run(Job job) = 0;
};

// One thread per job: the menu's door calls are a few a minute, and a job stuck on a
// hung daemon must not hold up the next one. The threads are owned: finished ones are
// joined as new jobs arrive, and the destructor joins the rest (each door call is
// bounded by its deadline, so that wait is too).
class ThreadWork final : public BlockingWork {
 public:
  ThreadWork() = default;
  ~ThreadWork() override;
  ThreadWork(const ThreadWork&) = delete;
  ThreadWork& operator=(const ThreadWork&) = delete;
  void run(Job job) override;

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex lock_;  // guards workers_
  std::list<Worker> workers_;
};

// A main queue on a fake clock. Thread-safe: worker threads may post into it.
class ManualMainQueue final : public MainQueue {
 public:
  void post(Task task) override;
  void postAfter(std::chrono::milliseconds delay, Task task) override;
  Clock::time_point now() const override;

  // Runs every task due now, including those the tasks post; returns how many ran.
  int runReady();
  // Moves the clock forward by `by`, running each timer at its own time, in order.
  void advance(std::chrono::milliseconds by);
  // Tasks posted and not yet run (timers not yet due included).
  std::size_t pending() const;

 private:
  mutable std::mutex lock_;  // guards everything below
  Clock::time_point now_{};
  std::uint64_t sequence_ = 0;
  std::multimap<std::pair<Clock::time_point, std::uint64_t>, Task> tasks_;
};

// Holds the jobs until the test runs them, one by one or all at once.
class ManualWork final : public BlockingWork {
 public:
  void run(Job job) override;
  // Runs the oldest waiting job; false when none waits.
  bool runNext();
  int runAll();
  std::size_t waiting() const;

 private:
  mutable std::mutex lock_;  // guards jobs_
  std::deque<Job> jobs_;
};

}  // namespace quorvan::kit
