#pragma once

#include <QCoreApplication>
#include <memory>

namespace tw::testing {

// The application object that timers, queued calls and sockets of the main
// loop need: a new one for the caller to own when none exists, else nothing.
inline std::unique_ptr<QCoreApplication> applicationForTest() {
  if (QCoreApplication::instance()) return nullptr;
  static int argc = 1;
  static char name[] = "tw_tests";
  static char* argv[] = {name, nullptr};
  return std::make_unique<QCoreApplication>(argc, argv);
}

}  // namespace tw::testing
