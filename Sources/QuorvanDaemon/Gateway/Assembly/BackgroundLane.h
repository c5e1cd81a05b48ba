// BackgroundLane: the daemon's utility lane for work that must not hold up a boot or a
// request: warming the text index, loading fingerprints, summing frame files, the text
// index's delayed passes. A few owned worker threads take jobs in deadline order; a
// job may run at once or after a delay. Jobs run concurrently with each other.
//
// Lifetime: stop() (or the destructor) drops the jobs whose time has not come, waits
// for the running ones and joins every thread; later jobs are dropped. A job's
// exception is swallowed so that one failing job never ends the lane. Thread-safe;
// stop() is for the owner, never for one of the lane's own jobs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quorvan::daemon {

class BackgroundLane {
 public:
  explicit BackgroundLane(int threads = 2);
  ~BackgroundLane();
  BackgroundLane(const BackgroundLane&) = delete;
  BackgroundLane& operator=(const BackgroundLane&) = delete;

  void post(std::function<void()> job) { after(0, std::move(job)); }
  // Runs the job `seconds` from now (negative and NaN: now).
  void after(double seconds, std::function<void()> job);
  void stop();
  // Waits until no job is queued or running, for at most `seconds`; false on time-out.
  bool waitIdle(double seconds);

 private:
  using Clock = std::chrono::steady_clock;
  void loop();

  std::mutex lock_;  // guards jobs_, sequence_, running_ and stopping_
  std::condition_variable wake_, idle_;
  int running_ = 0;
  std::multimap<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> jobs_;
  std::uint64_t sequence_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quorvan::daemon
