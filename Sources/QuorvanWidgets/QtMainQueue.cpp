#include "QuorvanWidgets/QtMainQueue.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace quorvan::widgets {

void QtMainQueue::post(Task task) {
  QObject* context = context_.data();
  if (context) QMetaObject::invokeMethod(context, std::move(task), Qt::QueuedConnection);
}

void QtMainQueue::postAfter(std::chrono::milliseconds delay, Task task) {
  QPointer<QObject> context = context_;
  if (!context) return;
  QMetaObject::invokeMethod(
      context.data(),
      [context, delay, task = std::move(task)]() mutable {
        if (context) QTimer::singleShot(delay, context, std::move(task));
      },
      Qt::QueuedConnection);
}

}  // namespace quorvan::widgets
