#include "QuorvanWidgets/QtMainQueue.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace quorvan::widgets {

void QtMainQueue::post(Task task) {
  QMetaObject::invokeMethod(context_, std::move(task), Qt::QueuedConnection);
}

void QtMainQueue::postAfter(std::chrono::milliseconds delay, Task task) {
  QPointer<QObject> context = context_;
  QMetaObject::invokeMethod(
      context_,
      [context, delay, task = std::move(task)]() mutable {
        if (context) QTimer::singleShot(delay, context, std::move(task));
      },
      Qt::QueuedConnection);
}

}  // namespace quorvan::widgets
