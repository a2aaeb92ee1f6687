#include "platform/runtime/tasks/main_thread.hpp"

#include <QCoreApplication>
#include <QMetaObject>

namespace tw::platform {

void postToMainThread(std::function<void()> task) {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) return;
  QMetaObject::invokeMethod(application, std::move(task), Qt::QueuedConnection);
}

}  // namespace tw::platform
