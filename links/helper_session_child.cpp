#include "links/helper_session_child.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "platform/pidfd.hpp"
#include "platform/pipe.hpp"
#include "platform/spawn.hpp"

namespace tw {
namespace {

using platform::UniqueFd;

// How long a terminated child may take before it is killed outright.
constexpr std::chrono::seconds kTerminationGrace{5};

QuorvaneError childLaunchFailed(const std::string& program, std::error_code error) {
  return QuorvaneError(program + ": " + error.message());
}

// Collects the exit of a child that was asked to terminate, killing it if it
// outlives the grace period. Runs on its own detached thread so that ending a
// session never waits for its child.
void collect(pid_t pid) {
  UniqueFd pidfd(platform::pidfdOpen(pid));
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

Expected<HelperSessionChild, QuorvaneError> HelperSessionChild::start(const std::string& program,
                                                                      const std::vector<std::string>& arguments) {
  auto input = platform::makePipe();
  if (!input) return Unexpected{childLaunchFailed(program, input.error())};
  auto output = platform::makePipe();
  if (!output) return Unexpected{childLaunchFailed(program, output.error())};

  // Its standard error goes to the null device.
  const auto pid = platform::spawnProgram(program, arguments, std::nullopt,
                                          platform::ChildStreams{input->read.get(), output->write.get(), -1});
  if (!pid) return Unexpected{childLaunchFailed(program, pid.error())};

  platform::setNonBlocking(input->write.get());
  platform::setNonBlocking(output->read.get());
  return HelperSessionChild(*pid, std::move(input->write), std::move(output->read));
}

HelperSessionChild::HelperSessionChild(pid_t pid, UniqueFd input, UniqueFd output)
    : pid_(pid), input_(std::move(input)), output_(std::move(output)) {}

HelperSessionChild::HelperSessionChild(HelperSessionChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), input_(std::move(other.input_)), output_(std::move(other.output_)) {}

HelperSessionChild& HelperSessionChild::operator=(HelperSessionChild&& other) noexcept {
  if (this != &other) {
    end();
    pid_ = std::exchange(other.pid_, -1);
    input_ = std::move(other.input_);
    output_ = std::move(other.output_);
  }
  return *this;
}

HelperSessionChild::~HelperSessionChild() { end(); }

void HelperSessionChild::end() {
  input_.reset();
  output_.reset();
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  std::thread(collect, std::exchange(pid_, -1)).detach();
}

}  // namespace tw
