// QtMainQueue: the MainQueue of a Qt app, the GUI thread's event loop. Posting is
// safe from any thread: a task is queued to the context object's thread first, and a
// delayed one arms its single-shot timer there.
#pragma once

#include "QuorvanKit/MainQueue.h"

#include <QObject>
#include <QPointer>

namespace quorvan::widgets {

class QtMainQueue final : public kit::MainQueue {
 public:
  // Tasks run in `context`'s thread and are dropped when it is destroyed.
  explicit QtMainQueue(QObject* context) : context_(context) {}
  void post(Task task) override;
  void postAfter(std::chrono::milliseconds delay, Task task) override;
  Clock::time_point now() const override { return Clock::now(); }

 private:
  // A worker may still post while the app winds down: a context gone drops the task.
  QPointer<QObject> context_;
};

}  // namespace quorvan::widgets
