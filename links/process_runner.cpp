#include "links/process_runner.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <thread>

#include <QString>
#include <QStringDecoder>

#include "bundle/app_text.hpp"
#include "platform/runtime/processes/errno_message.hpp"
#include "platform/runtime/processes/pidfd.hpp"
#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/processes/sigpipe_guard.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "platform/runtime/processes/unique_fd.hpp"

namespace tw {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Waits are cut into slices so that a run notices its deadline promptly even
// when the clock is moved by the simulated Mac or the child's exit cannot be
// waited on directly.
constexpr std::chrono::milliseconds kSlice{250};
constexpr std::chrono::milliseconds kPollSliceWithoutPidfd{10};

using platform::Pipe;
using platform::SigpipeGuard;
using platform::UniqueFd;

std::string programName(const std::string& executable) {
  const auto slash = executable.find_last_of('/');
  return slash == std::string::npos ? executable : executable.substr(slash + 1);
}

QuorvaneError timedOut(const std::string& executable) {
  return QuorvaneError("작업 시간이 초과되었습니다: " + programName(executable));
}

// Composed in the Mac's language where the program has its tables: the line
// cleaning of a shown message keeps a head it has no pattern for.
QuorvaneError outputTooLarge(const std::string& executable) {
  return QuorvaneError(AppText::messageFormat("출력이 허용된 크기를 넘었습니다: %@", {programName(executable)}));
}

QuorvaneError launchFailed(const std::string& executable, std::error_code error) {
  return QuorvaneError(platform::errnoMessage("run", executable, error.value()));
}

int32_t statusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return WTERMSIG(waitStatus);
  return waitStatus;
}

// A time limit on both the wall clock and uptime, through the Mac's clock so
// that a simulated advance reaches it; whichever ends first ends the limit.
class Deadline {
 public:
  Deadline(const platform::Clock& clock, double seconds)
      : clock_(clock), wallEnd_(clock.wallNow() + length(seconds)), uptimeEnd_(clock.uptime() + length(seconds)) {}

  std::chrono::nanoseconds remaining() const {
    return std::min(wallEnd_ - clock_.wallNow(), uptimeEnd_ - clock_.uptime());
  }

 private:
  static std::chrono::nanoseconds length(double seconds) {
    if (!(seconds > 0)) return std::chrono::nanoseconds::zero();
    // A year is as good as no limit and cannot overflow.
    const double capped = std::min(seconds, 86400.0 * 365);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(capped));
  }

  const platform::Clock& clock_;
  std::chrono::nanoseconds wallEnd_;
  std::chrono::nanoseconds uptimeEnd_;
};

// The launched child and the one way we learn that it ended.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid), pidfd_(platform::pidfdOpen(pid)) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The descriptor to poll for the exit, or -1 where pidfds are unavailable
  // (then the caller polls in short slices and calls reap()).
  int exitDescriptor() const { return exited_ ? -1 : pidfd_.get(); }
  bool exited() const { return exited_; }
  int32_t status() const { return status_; }

  bool reap() {
    if (exited_) return true;
    int waitStatus = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &waitStatus, WNOHANG);
    } while (r == -1 && errno == EINTR);
    if (r == pid_) {
      exited_ = true;
      status_ = statusOf(waitStatus);
      pidfd_.reset();
    }
    return exited_;
  }

  // Waits up to `limit` for the exit.
  bool waitFor(SteadyClock::duration limit) {
    const auto until = SteadyClock::now() + limit;
    while (!reap()) {
      const auto left = until - SteadyClock::now();
      if (left <= SteadyClock::duration::zero()) return false;
      const auto slice = bool(pidfd_) ? std::chrono::duration_cast<std::chrono::milliseconds>(left)
                                       : std::min<std::chrono::milliseconds>(
                                             kPollSliceWithoutPidfd,
                                             std::chrono::duration_cast<std::chrono::milliseconds>(left));
      if (bool(pidfd_)) {
        pollfd p{pidfd_.get(), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::max<int64_t>(1, slice.count())));
      } else {
        std::this_thread::sleep_for(slice);
      }
    }
    return true;
  }

  void signal(int number) {
    if (!exited_) ::kill(pid_, number);
  }

  // Terminate, then kill; a child that survives even that is reaped by a
  // detached thread so it never lingers as a zombie.
  void stop() {
    signal(SIGTERM);
    if (waitFor(std::chrono::seconds(1))) return;
    signal(SIGKILL);
    if (waitFor(std::chrono::seconds(2))) return;
    std::thread([pid = pid_] {
      int ignored;
      while (::waitpid(pid, &ignored, 0) == -1 && errno == EINTR) {
      }
    }).detach();
    exited_ = true;
  }

 private:
  pid_t pid_;
  UniqueFd pidfd_;
  bool exited_ = false;
  int32_t status_ = 0;
};

// Everything the parent keeps of one run's pipes.
struct Streams {
  UniqueFd output;
  UniqueFd error;
  UniqueFd input;
  std::string_view pendingInput;
  std::string outputBytes;
  std::string errorBytes;
  size_t limit = defaultProcessOutputLimit;

  bool drained() const { return !output && !error; }
  bool overLimit() const { return outputBytes.size() > limit || errorBytes.size() > limit; }
};

// Reads what is available, never more than one byte past `limit` in all;
// closes the descriptor at end of file or on error.
void drain(UniqueFd& fd, std::string& into, size_t limit) {
  char buffer[65536];
  while (into.size() <= limit) {
    const size_t left = limit - into.size();
    const size_t room = left < sizeof buffer ? left + 1 : sizeof buffer;
    const ssize_t n = ::read(fd.get(), buffer, room);
    if (n > 0) {
      into.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    fd.reset();
    return;
  }
}

// Writes what the pipe takes without blocking; closes the write end once all
// input is written or the child has closed its end.
void feed(Streams& streams, SigpipeGuard& sigpipe) {
  while (!streams.pendingInput.empty()) {
    const ssize_t n = ::write(streams.input.get(), streams.pendingInput.data(), streams.pendingInput.size());
    if (n > 0) {
      streams.pendingInput.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0 && errno == EPIPE) sigpipe.noteBrokenPipe();
    break;
  }
  streams.pendingInput = {};
  streams.input.reset();
}

enum class PumpEnd { finished, timedOut, outputTooLarge };

// Runs the poll loop until the child has exited and both outputs are at end
// of file, the deadline passes, or an output grows past its limit.
PumpEnd pump(Child& child, Streams& streams, const Deadline& deadline) {
  SigpipeGuard sigpipe;
  if (streams.input) feed(streams, sigpipe);
  for (;;) {
    if (streams.overLimit()) return PumpEnd::outputTooLarge;
    child.reap();
    if (child.exited() && streams.drained() && !streams.input) return PumpEnd::finished;
    const auto left = deadline.remaining();
    if (left <= std::chrono::nanoseconds::zero()) return PumpEnd::timedOut;

    pollfd fds[4];
    nfds_t count = 0;
    const auto watch = [&](int fd, short events) {
      if (fd >= 0) fds[count++] = pollfd{fd, events, 0};
    };
    watch(streams.output.get(), POLLIN);
    watch(streams.error.get(), POLLIN);
    watch(streams.input.get(), POLLOUT);
    watch(child.exitDescriptor(), POLLIN);

    auto slice = std::min<std::chrono::nanoseconds>(left, kSlice);
    if (!child.exited() && child.exitDescriptor() < 0) {
      slice = std::min<std::chrono::nanoseconds>(slice, kPollSliceWithoutPidfd);
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(slice).count();
    if (::poll(fds, count, static_cast<int>(ms)) < 0 && errno != EINTR) return PumpEnd::timedOut;

    if (streams.output) drain(streams.output, streams.outputBytes, streams.limit);
    if (streams.error) drain(streams.error, streams.errorBytes, streams.limit);
    if (streams.input) feed(streams, sigpipe);
  }
}

}  // namespace

Expected<ProcessResult, QuorvaneError> runProcess(const std::string& executable,
                                                  const std::vector<std::string>& arguments,
                                                  const std::optional<std::string>& input, double timeout,
                                                  const platform::Clock& clock, size_t outputLimit) {
  auto output = platform::makePipe();
  if (!output) return Unexpected{launchFailed(executable, output.error())};
  auto error = platform::makePipe();
  if (!error) return Unexpected{launchFailed(executable, error.error())};
  std::optional<Pipe> stdinPipe;
  if (input) {
    auto pipe = platform::makePipe();
    if (!pipe) return Unexpected{launchFailed(executable, pipe.error())};
    stdinPipe = std::move(*pipe);
  }

  // Without input, standard input is the null device.
  const platform::ChildStreams streamsOfChild{stdinPipe ? stdinPipe->read.get() : -1, output->write.get(),
                                              error->write.get()};
  const auto pid = platform::spawnProgram(executable, arguments, std::nullopt, streamsOfChild);
  if (!pid) return Unexpected{launchFailed(executable, pid.error())};
  const Deadline deadline(clock, timeout);

  Child child(*pid);
  Streams streams{std::move(output->read), std::move(error->read), {}, {}, {}, {}, outputLimit};
  output->write.reset();
  error->write.reset();
  if (stdinPipe) {
    stdinPipe->read.reset();
    streams.input = std::move(stdinPipe->write);
    streams.pendingInput = *input;
    platform::setNonBlocking(streams.input.get());
  }
  platform::setNonBlocking(streams.output.get());
  platform::setNonBlocking(streams.error.get());

  switch (pump(child, streams, deadline)) {
    case PumpEnd::finished: break;
    case PumpEnd::timedOut: child.stop(); return Unexpected{timedOut(executable)};
    case PumpEnd::outputTooLarge: child.stop(); return Unexpected{outputTooLarge(executable)};
  }
  return ProcessResult{child.status(), std::move(streams.outputBytes), std::move(streams.errorBytes)};
}

Expected<std::string, QuorvaneError> checkedProcess(const std::string& executable,
                                                    const std::vector<std::string>& arguments,
                                                    const std::optional<std::string>& input, double timeout,
                                                    const platform::Clock& clock, size_t outputLimit) {
  auto result = runProcess(executable, arguments, input, timeout, clock, outputLimit);
  if (!result) return Unexpected{result.error()};
  if (result->status == 0) return std::move(result->output);

  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  const QString text = decoder.decode(QByteArrayView(result->error.data(), static_cast<qsizetype>(result->error.size())));
  if (decoder.hasError()) return Unexpected{QuorvaneError("명령 실행 실패")};
  return Unexpected{QuorvaneError(text.trimmed().toStdString())};
}

}  // namespace tw
