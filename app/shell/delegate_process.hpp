#pragma once

#include <string>
#include <vector>

#include "app/shell/quorvane_delegate.hpp"

namespace tw {

namespace platform {
class Application;
class DistributedCenter;
}  // namespace platform

// The application delegate as a running process has it: the process's own
// bus and arguments, quit requests that go through the application's
// termination path, and the event loop that the delegate lives on.
struct DelegateProcess {
  // The delegate environment of this process. `application` and `center`
  // outlive the delegate.
  static QuorvaneDelegateEnvironment environment(platform::Application& application,
                                                 platform::DistributedCenter& center,
                                                 std::vector<std::string> arguments);

  // Adapts `delegate` as the application's delegate, turns SIGTERM and
  // SIGINT into termination requests, runs the event loop (the delegate
  // learns that launching finished once it runs) until termination is
  // granted, and gives the loop's status. A failure to take the signals is
  // written to standard error; the process runs on without them.
  static int run(platform::Application& application, QuorvaneDelegate& delegate);
};

}  // namespace tw
