#include "update/public_update_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArrayView>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>
#include <string_view>

#include "bundle/app_update_gate.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/runtime/processes/pidfd.hpp"
#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "update/personal_update_stage.hpp"

namespace tw {
namespace {

constexpr size_t kOutputChunk = 4'096;
constexpr int kPollSliceMs = 20;
constexpr int kGraceStepMs = 10;
constexpr int kGraceSteps = 30;  // 0.3 s

// macOS locations that only the simulated Mac can answer for: a program
// there runs through its stand-in, and one the Mac lacks is not run at all,
// so that a literal macOS path never reaches this machine's own programs.
constexpr std::array<std::string_view, 5> kSystemPrefixes{"/usr/", "/bin/", "/sbin/", "/opt/", "/System/"};

Expected<std::string, std::error_code> runnablePath(const std::string& executable) {
  const auto noSuchFile = Unexpected{std::make_error_code(std::errc::no_such_file_or_directory)};
  if (executable.starts_with("/Applications/")) {
    auto mapped = platform::macPath(executable);
    if (!mapped) return noSuchFile;
    return *mapped;
  }
  for (const std::string_view prefix : kSystemPrefixes) {
    if (!executable.starts_with(prefix)) continue;
    auto mapped = platform::tool(executable);
    if (!mapped) return noSuchFile;
    return *mapped;
  }
  return executable;
}

// Waits up to `milliseconds` for any of `fds` to report; repeats an
// interrupted wait. The poll's own result: negative for a failed wait.
int pollFor(pollfd* fds, nfds_t count, int milliseconds) {
  int ready;
  do {
    ready = ::poll(fds, count, milliseconds);
  } while (ready < 0 && errno == EINTR);
  return ready;
}

// One launched tool: its pid, which only this run reaps, the pidfd every
// signal goes through, and its identity at launch, without which a kill
// could reach a process that merely got the same identifier.
class LaunchedTool {
 public:
  LaunchedTool(pid_t pid, platform::UniqueFd pidfd, std::optional<AppUpdateGate::Owner> owner)
      : pid_(pid), pidfd_(std::move(pidfd)), owner_(std::move(owner)) {}
  LaunchedTool(const LaunchedTool&) = delete;
  LaunchedTool& operator=(const LaunchedTool&) = delete;
  ~LaunchedTool() { end(); }

  int pidfd() const { return pidfd_.get(); }

  bool running() const {
    if (reaped_) return false;
    pollfd ended{pidfd_.get(), POLLIN, 0};
    return pollFor(&ended, 1, 0) == 0;
  }

  // Stops a tool still running and reaps it; its wait status.
  int end() {
    if (reaped_) return status_;
    if (running()) {
      platform::pidfdSendSignal(pidfd_.get(), SIGTERM);
      for (int step = 0; step < kGraceSteps && running(); ++step) {
        pollfd ended{pidfd_.get(), POLLIN, 0};
        pollFor(&ended, 1, kGraceStepMs);
      }
      if (running() && (!owner_ || AppUpdateGate::Owner::current(pid_) == owner_)) {
        platform::pidfdSendSignal(pidfd_.get(), SIGKILL);
      }
    }
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return status_;
  }

 private:
  pid_t pid_;
  platform::UniqueFd pidfd_;
  std::optional<AppUpdateGate::Owner> owner_;
  bool reaped_ = false;
  int status_ = 0;
};

// Reads the tool's output until its end and the tool's exit, or the deadline.
PublicUpdateResult<std::string> collectOutput(LaunchedTool& tool, int output, platform::Clock::Nanoseconds deadline,
                                              const platform::Clock& clock) {
  std::string text;
  bool ended = false;
  char chunk[kOutputChunk];
  while (true) {
    if (ended && !tool.running()) return text;
    if (clock.uptime() >= deadline) return publicUpdateFailure(PublicUpdateError::installation);
    // Past the end of output the slice waits on the tool instead, so a tool
    // that closed its streams early does not spin the loop.
    pollfd readable{ended ? tool.pidfd() : output, POLLIN, 0};
    const int ready = pollFor(&readable, 1, kPollSliceMs);
    if (ready < 0) return publicUpdateFailure(PublicUpdateError::installation);
    if (ended || (readable.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t n = ::read(output, chunk, sizeof chunk);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n < 0) return publicUpdateFailure(PublicUpdateError::installation);
    if (n == 0) {
      ended = true;
      continue;
    }
    if (text.size() + static_cast<size_t>(n) > PublicUpdateProcess::outputMaximum) {
      return publicUpdateFailure(PublicUpdateError::verification);
    }
    text.append(chunk, static_cast<size_t>(n));
  }
}

bool isUtf8(const std::string& text) {
  return QByteArrayView(text.data(), static_cast<qsizetype>(text.size())).isValidUtf8();
}

}  // namespace

PublicUpdateResult<PublicUpdateProcess::Result> PublicUpdateProcess::status(const std::string& executable,
                                                                            const std::vector<std::string>& arguments,
                                                                            double timeout,
                                                                            const platform::Clock& clock) {
  if (!(timeout > 0 && timeout <= timeoutMaximum)) return publicUpdateFailure(PublicUpdateError::verification);
  const auto program = runnablePath(executable);
  if (!program) return Unexpected{PublicUpdateFailure(program.error())};
  auto pipe = platform::makePipe();
  if (!pipe) return Unexpected{PublicUpdateFailure(pipe.error())};
  const int flags = ::fcntl(pipe->read.get(), F_GETFL);
  if (flags < 0 || ::fcntl(pipe->read.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return publicUpdateFailure(PublicUpdateError::installation);
  }

  const auto limit = std::chrono::duration_cast<platform::Clock::Nanoseconds>(std::chrono::duration<double>(timeout));
  const platform::Clock::Nanoseconds deadline = clock.uptime() + limit;
  const platform::ChildStreams streams{-1, pipe->write.get(), pipe->write.get()};
  const auto pid = platform::spawnProgram(*program, arguments, PersonalUpdateStage::environmentEntries(), streams);
  if (!pid) return Unexpected{PublicUpdateFailure(pid.error())};
  platform::UniqueFd pidfd(platform::pidfdOpen(*pid));
  if (!pidfd) {
    ::kill(*pid, SIGKILL);  // not reaped yet, so the pid is still this child's
    int ignored = 0;
    while (::waitpid(*pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return publicUpdateFailure(PublicUpdateError::installation);
  }
  LaunchedTool tool(*pid, std::move(pidfd), AppUpdateGate::Owner::current(*pid));
  pipe->write.reset();

  auto text = collectOutput(tool, pipe->read.get(), deadline, clock);
  if (!text) return Unexpected{text.error()};
  const int status = tool.end();
  if (!WIFEXITED(status) || !isUtf8(*text)) return publicUpdateFailure(PublicUpdateError::installation);
  return Result{std::move(*text), WEXITSTATUS(status)};
}

PublicUpdateResult<std::string> PublicUpdateProcess::command(const std::string& executable,
                                                             const std::vector<std::string>& arguments, double timeout,
                                                             const platform::Clock& clock) {
  auto result = status(executable, arguments, timeout, clock);
  if (!result) return Unexpected{result.error()};
  if (result->status != 0) return publicUpdateFailure(PublicUpdateError::installation);
  return std::move(result->text);
}

PublicUpdateResult<std::vector<pid_t>> PublicUpdateProcess::matchingProcesses(const std::string& pattern) {
  const auto result = status("/usr/bin/pgrep", {"-f", pattern}, pgrepTimeout);
  if (!result) return Unexpected{result.error()};
  return processMatches(*result);
}

PublicUpdateResult<std::vector<pid_t>> PublicUpdateProcess::processMatches(const Result& result) {
  const auto bad = publicUpdateFailure(PublicUpdateError::installation);
  if (result.status == 1) return std::vector<pid_t>{};
  if (result.status != 0) return bad;
  std::vector<pid_t> pids;
  const std::string_view text = result.text;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    int32_t pid = 0;
    const auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), pid);
    if (error != std::errc() || rest != line.data() + line.size() || pid <= 1) return bad;
    pids.push_back(pid);
  }
  if (pids.empty()) return bad;
  return pids;
}

}  // namespace tw
