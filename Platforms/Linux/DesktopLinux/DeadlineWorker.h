// DeadlineWorker: one named thread that runs callers' work one piece at a time, each
// caller waiting at most its own deadline. The desktop sensors whose libraries must stay
// on one thread (the screenshot camera, the accessibility bus, the text recogniser) hand
// their work to one of these.
//
// Backlog: one piece runs and at most one waits. A caller first waits (within its
// deadline) for the waiting place to be free, then for its work to finish. A caller
// whose deadline passes while its work still waits takes the work back out: it never
// runs, and what it holds (a 5 MB frame) is freed at once. Work that has started runs
// to its end and its result is dropped; it must therefore own what it uses (capture by
// value), never refer to the caller's stack.
//
// `Hooks::start` runs on the thread before its first piece (load a model, open a
// library) and `Hooks::stop` after its last one. `Hooks::idle`, when given with a
// positive `idleSeconds`, runs on the thread once no work has come for that long (put
// a model down), and again only after more work has come and gone. The thread starts on first use (or
// `start()`) and is
// joined by the destructor, which drops what waits and lets the running piece finish.
// Thread-safe; never throws from `call`.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace quorvan::platform {

class DeadlineWorker final {
 public:
  struct Hooks {
    std::function<void()> start;
    std::function<void()> stop;
    std::function<void()> idle;
    double idleSeconds;  // 0 (as when left out of the braces): never idle
  };

  explicit DeadlineWorker(std::string threadName, Hooks hooks = {});
  ~DeadlineWorker();
  DeadlineWorker(const DeadlineWorker&) = delete;
  DeadlineWorker& operator=(const DeadlineWorker&) = delete;

  // The work's result, or none when the deadline passed first, the work threw, or the
  // worker is closing.
  template <class F>
  auto call(F work, double deadlineSeconds) -> std::optional<decltype(work())> {
    using R = decltype(work());
    auto out = std::make_shared<std::optional<R>>();
    bool finished = run([out, work = std::move(work)]() mutable { out->emplace(work()); }, deadlineSeconds);
    if (!finished) return std::nullopt;
    return std::move(*out);
  }

  // Starts the thread (and its start hook) now rather than on first use.
  void start();

  // Pieces taken back unrun because their caller gave up waiting.
  std::int64_t dropped() const;

 private:
  struct Job;
  // True when the work ran to its end (thrown or not) within the deadline.
  bool run(std::function<void()> work, double deadlineSeconds);
  void loop();
  bool startLocked();

  std::string threadName_;
  Hooks hooks_;
  mutable std::mutex lock_;  // guards waiting_, stopping_, dropped_, thread_ start
  std::condition_variable wake_;
  std::shared_ptr<Job> waiting_;
  bool stopping_ = false;
  std::int64_t dropped_ = 0;
  std::thread thread_;
};

}  // namespace quorvan::platform
