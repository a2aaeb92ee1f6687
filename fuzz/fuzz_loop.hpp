#pragma once

// What the targets of readers that run on the main loop share: the one
// application object of the process, and a way to run a task on its loop
// until the task has ended.

#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <utility>

namespace tw::fuzz {

// Made on first use and kept until the process ends.
inline QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "fuzz";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* made = new QCoreApplication(argc, argv);
  return *made;
}

namespace detail {
inline QCoro::Task<> noteEnd(QCoro::Task<> task, bool& ended) {
  co_await task;
  ended = true;
}
}  // namespace detail

// Runs the loop until `task` has ended.
inline void runToEnd(QCoro::Task<> task) {
  application();
  bool ended = false;
  auto running = detail::noteEnd(std::move(task), ended);
  while (!ended) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

}  // namespace tw::fuzz
