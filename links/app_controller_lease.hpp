#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/files/lock_file.hpp"

namespace tw {

// The proof that this process is the one controller of its user: an
// exclusive advisory lock on "controller.lock" in the data directory, held for
// as long as the lease lives. Taking it also makes room for it: other running
// controller builds are asked to quit, and the taker waits for them within a
// time limit.
class AppControllerLease {
 public:
  // Another running controller process.
  struct Controller {
    pid_t pid = 0;
    std::string bundleID;
    bool leaseAware = false;  // its bundle declares lease version 1, so it takes this lease too
    bool finishedLaunching = true;

    friend bool operator==(const Controller&, const Controller&) = default;
  };

  using Controllers = std::function<std::vector<Controller>()>;
  using RequestQuit = std::function<void(const Controller&)>;
  using Sleep = std::function<void(std::chrono::nanoseconds)>;

  // Takes the lease, blocking the calling thread for up to `timeout` seconds:
  // callers take it at start, before their event loop runs. `clock` and
  // `sleep` measure and pass the time between attempts.
  static Expected<AppControllerLease, QuorvaneError> acquire(const std::string& directory, bool allowSwitch = true,
                                                             double timeout = 20,
                                                             const Controllers& controllers = runningControllers,
                                                             const RequestQuit& requestQuit = postQuitRequest,
                                                             const platform::Clock& clock = platform::Clock::system(),
                                                             const Sleep& sleep = sleepFor);

  // The running applications that are controller builds of the system, this
  // process left out.
  static std::vector<Controller> runningControllers();

  // Asks a controller to quit: the distributed notification named its bundle
  // identifier followed by ".quit". Any process of the same user may send
  // it; the owner-only notification bus keeps other users out.
  static void postQuitRequest(const Controller& controller);

  static void sleepFor(std::chrono::nanoseconds span);

 private:
  explicit AppControllerLease(platform::LockFile file) : file_(std::move(file)) {}

  platform::LockFile file_;  // closing it releases the lock
};

}  // namespace tw
