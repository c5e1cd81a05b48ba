// Recognise: bounds the wall time of a recognition step. `withDeadline` runs the step
// on a thread of its own and answers with the step's result when it finishes within
// the deadline, or with none when the deadline passes first; the caller is never held
// longer. At the deadline the step is asked to stop through its stop token; a step
// that ignores it runs on and its late result is dropped.
//
// The object owns the threads of its steps: each finished one is joined on the next
// call, and the destructor asks every step still running to stop and joins it. Any
// thread may call; one lock guards the list of threads.
#pragma once

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace quorvan::engine {

class Recognise {
 public:
  Recognise() = default;
  Recognise(const Recognise&) = delete;
  Recognise& operator=(const Recognise&) = delete;
  ~Recognise() {
    std::list<Run> runs;
    {
      std::lock_guard<std::mutex> g(lock_);
      runs.swap(runs_);
    }
    for (auto& r : runs) r.thread.request_stop();
  }  // the jthreads join here

  template <class T>
  std::optional<T> withDeadline(std::chrono::milliseconds deadline,
                                std::function<std::optional<T>(std::stop_token)> body) {
    struct Shared {
      std::mutex lock;  // guards done and value
      std::condition_variable delivered;
      bool done = false;
      std::optional<T> value;
    };
    auto shared = std::make_shared<Shared>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::jthread worker([shared, finished, body = std::move(body)](std::stop_token stop) {
      std::optional<T> v = body(stop);
      {
        std::lock_guard<std::mutex> g(shared->lock);
        if (!shared->done) {
          shared->done = true;
          shared->value = std::move(v);
        }
      }
      shared->delivered.notify_all();
      finished->store(true);
    });
    std::stop_source stop = worker.get_stop_source();
    reapAndKeep(Run{std::move(worker), finished});

    std::unique_lock<std::mutex> g(shared->lock);
    if (!shared->delivered.wait_for(g, deadline, [&] { return shared->done; })) {
      shared->done = true;  // the late result is dropped
      g.unlock();
      stop.request_stop();
      return std::nullopt;
    }
    return std::move(shared->value);
  }

 private:
  struct Run {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  void reapAndKeep(Run run) {
    std::list<Run> done;
    std::lock_guard<std::mutex> g(lock_);
    for (auto it = runs_.begin(); it != runs_.end();) {
      auto next = std::next(it);
      if (it->finished->load()) done.splice(done.end(), runs_, it);
      it = next;
    }
    runs_.push_back(std::move(run));
    // `done` joins its finished threads when it goes out of scope (they have ended).
  }

  std::mutex lock_;  // guards runs_
  std::list<Run> runs_;
};

}  // namespace quorvan::engine
