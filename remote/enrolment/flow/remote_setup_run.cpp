#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <thread>

#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/crypto/secret_bytes.hpp"
#include "platform/runtime/processes/pidfd.hpp"
#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/processes/sigpipe_guard.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "remote/enrolment/flow/remote_setup_process.hpp"

extern char** environ;

namespace tw::RemoteSetupProcess {

namespace {

using platform::Clock;
using platform::UniqueFd;

Unexpected<Error> offline() { return Unexpected{Error(RemoteFailure::offline)}; }

bool validMode(std::string_view mode) { return std::find(modes.begin(), modes.end(), mode) != modes.end(); }

// This process's environment with the handshake switched on; nothing else
// is taken away: whoever controls how this process was started controls the
// child's start already.
std::vector<std::string> childEnvironment() {
  std::vector<std::string> entries = environmentWithoutHandshake();
  entries.push_back(std::string(handshakeVariable) + "=1");
  return entries;
}

bool makeNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

int signalChild(const Child& child, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, child.process.get(), signal, nullptr, 0));
}

// The pipes and the child of one run. Whatever way the run ends, every pipe
// end is closed and a launched child is stopped before the caller hears of it.
struct RunResources {
  UniqueFd outputRead, outputWrite;
  UniqueFd errorRead, errorWrite;
  UniqueFd inputRead, inputWrite;
  Child child;

  ~RunResources() {
    outputRead.reset();
    errorRead.reset();
    inputWrite.reset();
    outputWrite.reset();
    errorWrite.reset();
    inputRead.reset();
    stop(child);
  }
};

// One output of the child, read until its end; `kept` is none for an
// output that is only counted.
struct Drain {
  UniqueFd* fd;
  size_t limit;
  std::string* kept;
  size_t total = 0;
  bool ended = false;

  // After poll reported `events` for it: the failure, if any.
  std::optional<RemoteFailure> take(short events) {
    if (events & POLLNVAL) return RemoteFailure::offline;
    char buffer[readBlock];
    const ssize_t count = ::read(fd->get(), buffer, sizeof(buffer));
    if (count == 0) {
      ended = true;
      fd->reset();
      return std::nullopt;
    }
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
      return RemoteFailure::offline;
    }
    total += static_cast<size_t>(count);
    if (total > limit) return RemoteFailure::limited;
    if (kept) kept->append(buffer, static_cast<size_t>(count));
    return std::nullopt;
  }
};

// The handshake byte and the input, written in slices as the child takes
// them.
struct Delivery {
  UniqueFd* fd;
  std::span<const uint8_t> payload;
  size_t written = 0;

  bool delivered() const { return written == payload.size(); }

  // After poll reported `events` for it: the failure, if any. A child that
  // closed its input before taking all of it fails the run.
  std::optional<RemoteFailure> give(short events) {
    if (events & (POLLERR | POLLHUP | POLLNVAL)) return RemoteFailure::offline;
    const size_t slice = std::min(writeSlice, payload.size() - written);
    const ssize_t count = platform::writeWithoutSigpipe(fd->get(), payload.data() + written, slice);
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
      return RemoteFailure::offline;
    }
    written += static_cast<size_t>(count);
    // The child sees the end of its input once all of it is there.
    if (delivered()) fd->reset();
    return std::nullopt;
  }
};

Expected<void, Error> exchange(RunResources& resources, std::span<const uint8_t> payload, std::string& output,
                               Clock::Nanoseconds deadline) {
  const Clock& clock = Clock::system();
  Drain out{&resources.outputRead, largestOutput, &output};
  Drain err{&resources.errorRead, largestErrorOutput, nullptr};
  Delivery in{&resources.inputWrite, payload};
  for (;;) {
    const Clock::Nanoseconds now = clock.uptime();
    if (now >= deadline) return offline();
    if (!resources.child.running() && out.ended && err.ended) break;

    pollfd fds[3];
    Drain* drains[2] = {};
    nfds_t count = 0;
    for (Drain* drain : {&out, &err}) {
      if (drain->ended) continue;
      drains[count] = drain;
      fds[count++] = {drain->fd->get(), POLLIN, 0};
    }
    const nfds_t inputIndex = count;
    if (!in.delivered()) fds[count++] = {in.fd->get(), POLLOUT, 0};

    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    const auto wait = std::clamp(remaining, shortestPollWait, longestPollWait);
    const int ready = ::poll(fds, count, static_cast<int>(wait.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return offline();
    }
    for (nfds_t i = 0; i < inputIndex; ++i) {
      if (fds[i].revents == 0) continue;
      if (const auto failure = drains[i]->take(fds[i].revents)) return Unexpected{Error(*failure)};
    }
    if (inputIndex < count && fds[inputIndex].revents != 0) {
      if (const auto failure = in.give(fds[inputIndex].revents)) return Unexpected{Error(*failure)};
    }
  }
  if (!in.delivered()) return offline();
  return {};
}

}  // namespace

std::vector<std::string> environmentWithoutHandshake() {
  const std::string prefix = std::string(handshakeVariable) + "=";
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with(prefix)) entries.emplace_back(*entry);
  }
  return entries;
}

bool exitedCleanly(Child& child) {
  int status = 0;
  pid_t waited = -1;
  do {
    waited = ::waitpid(child.pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  child.pid = -1;
  child.process.reset();
  return waited > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void stop(Child& child) {
  if (child.pid <= 0) return;
  if (!child.process) {
    // No descriptor was ever taken: the child is still ours to collect, so
    // its id names nobody else.
    ::kill(child.pid, SIGKILL);
  } else if (child.running()) {
    signalChild(child, SIGTERM);
    const Clock& clock = Clock::system();
    const Clock::Nanoseconds end = clock.uptime() + stopGrace;
    while (child.running() && clock.uptime() < end) std::this_thread::sleep_for(stopCheck);
    if (child.running()) signalChild(child, SIGKILL);
  }
  while (::waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  child.pid = -1;
  child.process.reset();
}

Expected<std::string, Error> run(const std::filesystem::path& application, std::string_view mode,
                                 std::optional<std::span<const uint8_t>> input, double timeout) {
  if (!validMode(mode) || !std::isfinite(timeout) || timeout <= 0 || timeout > largestTimeout ||
      (input && input->size() > largestInput)) {
    return Unexpected{RemoteFailure::forbidden};
  }
  const Clock& clock = Clock::system();
  const Clock::Nanoseconds deadline =
      clock.uptime() + std::chrono::duration_cast<Clock::Nanoseconds>(std::chrono::duration<double>(timeout));

  auto verified = verifiedExecutable(application);
  if (!verified) return Unexpected{verified.error()};

  RunResources resources;
  for (auto [read, write] : {std::pair{&resources.outputRead, &resources.outputWrite},
                             std::pair{&resources.errorRead, &resources.errorWrite},
                             std::pair{&resources.inputRead, &resources.inputWrite}}) {
    auto pipe = platform::makePipe();
    if (!pipe) return Unexpected{RemoteFailure::storage};
    *read = std::move(pipe->read);
    *write = std::move(pipe->write);
  }
  platform::crypto::SecretBytes payload(1 + (input ? input->size() : 0));
  payload.data()[0] = handshakeByte;
  if (input) std::copy(input->begin(), input->end(), payload.data() + 1);

  if (!makeNonBlocking(resources.outputRead.get()) || !makeNonBlocking(resources.errorRead.get()) ||
      !makeNonBlocking(resources.inputWrite.get())) {
    return Unexpected{RemoteFailure::storage};
  }

  if (clock.uptime() >= deadline) return offline();
  const auto pid = platform::spawnProgram(verified->executable.string(), {std::string(mode)}, childEnvironment(),
                                          {.input = resources.inputRead.get(),
                                           .output = resources.outputWrite.get(),
                                           .error = resources.errorWrite.get()});
  if (!pid) return offline();
  resources.child.pid = *pid;
  resources.child.process = UniqueFd(platform::pidfdOpen(*pid));
  if (!resources.child.process) return offline();
  resources.outputWrite.reset();
  resources.errorWrite.reset();
  resources.inputRead.reset();

  // Nothing reaches the child before it has proved to be the packaged agent.
  if (auto running = verifyRunning(resources.child, verified->bundle, verified->parent); !running) {
    return Unexpected{running.error()};
  }
  if (clock.uptime() >= deadline) return offline();

  std::string output;
  const auto exchanged = exchange(resources, payload.bytes(), output, deadline);
  if (!exchanged || !exitedCleanly(resources.child)) {
    platform::crypto::wipeSecret(output);
    return exchanged ? offline() : Unexpected{exchanged.error()};
  }
  return output;
}

}  // namespace tw::RemoteSetupProcess
