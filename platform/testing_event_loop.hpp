#pragma once

// The main loop for tests of code that schedules work on it: an application
// object, and a way to run the loop until something has happened.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <functional>
#include <memory>

#include "platform/main_thread.hpp"

namespace tw::testing {

// The application object a test fixture holds while it runs the loop.
class TestApplication {
 public:
  TestApplication() : app_(argc_, argv_) {}

 private:
  int argc_ = 1;
  char name_[9] = "tw_tests";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_;
};

// Runs the event loop until `done` holds; the limit only guards against a hang.
inline bool spinUntil(const std::function<bool()>& done, int limitMs = 10'000) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!done() && elapsed.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return done();
}

// Runs the loop until every task queued for it before this call has run.
inline bool drainMainThread() {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  platform::postToMainThread([ran] { *ran = true; });
  return spinUntil([ran] { return ran->load(); });
}

}  // namespace tw::testing
