#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

namespace tw::testing {

// Runs the event loop until `done` holds; the limit only guards against a hang.
inline bool spinUntil(const std::function<bool()>& done) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!done() && elapsed.elapsed() < 5'000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return done();
}

}  // namespace tw::testing
