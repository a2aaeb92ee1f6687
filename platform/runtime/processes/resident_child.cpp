#include "platform/runtime/processes/resident_child.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "platform/runtime/processes/pidfd.hpp"
#include "platform/runtime/processes/unique_fd.hpp"

namespace tw::platform {
namespace {

// How long a terminated child may take before it is killed outright.
constexpr std::chrono::seconds kTerminationGrace{5};

// Collects the exit of a child that was asked to terminate, killing it if it
// outlives the grace period. Runs on its own detached thread so that ending
// the owner never waits for its child.
void collectTerminatedChild(pid_t pid) {
  UniqueFd pidfd(pidfdOpen(pid));
  const auto limit = std::chrono::steady_clock::now() + kTerminationGrace;
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() >= limit) break;
    if (pidfd) {
      pollfd p{pidfd.get(), POLLIN, 0};
      ::poll(&p, 1, 250);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

ResidentChild::ResidentChild(ResidentChild&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

ResidentChild& ResidentChild::operator=(ResidentChild&& other) noexcept {
  if (this != &other) {
    terminate();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

void ResidentChild::terminate() {
  if (pid_ <= 0) return;
  // The child is not reaped before the waiter runs, so its pid cannot name
  // another process when the signal is sent, even if it has already ended.
  ::kill(pid_, SIGTERM);
  std::thread(collectTerminatedChild, std::exchange(pid_, -1)).detach();
}

}  // namespace tw::platform
