// BoundedDoorCall: one blocking call to the daemon run against a silence budget, so
// that a daemon that accepted a request and never answers cannot freeze the menu.
// The call runs on BlockingWork; whichever comes first on the main queue, its answer
// or the end of the budget, settles it, exactly once. After the budget the caller gets
// the stand-by value with `answered` false and goes on; the call itself is not
// cancelled (a blocked socket read cannot be), and its late answer is dropped.
//
// `done` runs on the main queue. The queue must outlive the call's job, hence the
// shared pointer.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "QuorvanKit/MainQueue.h"

namespace quorvan::update {

// How long a door call waits for an answer: 12 seconds, long enough for the client's
// own redial (3 s) behind a daemon busy with a checkpoint.
struct UpdateDoorDeadlines {
  std::chrono::milliseconds silence{12000};
  static UpdateDoorDeadlines shipped() { return {}; }
  bool operator==(const UpdateDoorDeadlines&) const = default;
};

namespace BoundedDoorCall {

template <class T>
void run(const std::shared_ptr<kit::MainQueue>& main, kit::BlockingWork& work, std::chrono::milliseconds silence,
         T ifSilent, std::function<T()> body, std::function<void(T value, bool answered)> done) {
  // Touched only on the main queue, so it needs no lock.
  struct Settle {
    bool done = false;
    std::function<void(T, bool)> finish;
  };
  auto settle = std::make_shared<Settle>();
  settle->finish = std::move(done);
  // The first of the two settles it and lets go of the caller's continuation.
  auto decide = [](Settle& s, T value, bool answered) {
    if (s.done) return;
    s.done = true;
    auto finish = std::move(s.finish);
    finish(std::move(value), answered);
  };
  main->postAfter(silence, [settle, decide, standBy = std::move(ifSilent)]() mutable {
    decide(*settle, std::move(standBy), false);
  });
  // The worker holds the queue only weakly: a queue ended meanwhile takes no answer.
  std::weak_ptr<kit::MainQueue> queue = main;
  work.run([queue, settle, decide, body = std::move(body)]() mutable {
    T value = body();
    if (auto alive = queue.lock())
      alive->post([settle, decide, value = std::move(value)]() mutable { decide(*settle, std::move(value), true); });
  });
}

}  // namespace BoundedDoorCall
}  // namespace quorvan::update
