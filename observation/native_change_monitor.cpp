#include "observation/native_change_monitor.hpp"

#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

#include "platform/mac/services/tool.hpp"
#include "platform/runtime/clock/uptime_seconds.hpp"
#include "platform/runtime/processes/pidfd.hpp"
#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/processes/resident_child.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/runtime/tasks/main_thread.hpp"

namespace tw {

namespace {

// How long a failed stream waits before it may start again.
constexpr double kStreamRetrySeconds = 5;
constexpr size_t kStreamReadBytes = 65536;

}  // namespace

// The running `log stream`: the child, the reading end of its standard
// output, and a descriptor that becomes readable when the child ends. The
// notifiers go first, the child last (which terminates and reaps it).
struct NativeChangeMonitor::Stream {
  platform::ResidentChild child;
  platform::UniqueFd output;
  platform::UniqueFd exit;
  std::unique_ptr<QSocketNotifier> outputNotifier;
  std::unique_ptr<QSocketNotifier> exitNotifier;
};

const std::vector<std::string>& NativeChangeMonitor::streamArguments() {
  static const std::vector<std::string> arguments = {
      "stream",
      "--style",
      "compact",
      "--level",
      "info",
      "--predicate",
      "(subsystem == \"com.apple.universalcontrol\" AND eventMessage CONTAINS \"Connected links changed\") OR "
      "(process == \"UniversalControl\" AND eventMessage CONTAINS[c] \"Display Layout Rects\")",
  };
  return arguments;
}

NativeChangeMonitor::NativeChangeMonitor(const platform::Clock& clock)
    : clock_(clock), self_(std::make_shared<NativeChangeMonitor*>(this)) {}

NativeChangeMonitor::~NativeChangeMonitor() {
  stopped_ = true;
  changed = nullptr;
  process_.reset();
}

std::optional<pid_t> NativeChangeMonitor::processID() const {
  if (!process_ || process_->child.pid() <= 0) return std::nullopt;
  return process_->child.pid();
}

void NativeChangeMonitor::startIfNeeded() { startIfNeeded(platform::uptimeSeconds(clock_)); }

void NativeChangeMonitor::startIfNeeded(double now) {
  if (stopped_ || process_ || now < retryAfter_) return;
  auto stream = std::make_shared<Stream>();
  process_ = stream;

  const auto program = platform::tool("/usr/bin/log");
  auto pipe = platform::makePipe();
  if (!program || !pipe) return failed();
  const auto pid =
      platform::spawnProgram(*program, streamArguments(), std::nullopt, platform::ChildStreams{-1, pipe->write.get(), -1});
  if (!pid) return failed();
  stream->child = platform::ResidentChild(*pid);
  pipe->write.reset();
  stream->output = std::move(pipe->read);
  platform::setNonBlocking(stream->output.get());
  stream->exit = platform::UniqueFd(platform::pidfdOpen(*pid));

  // Each notifier holds the stream weakly: a notifier outlives nothing, but
  // the task it schedules may run after the stream was replaced.
  const std::weak_ptr<Stream> weakStream = stream;
  stream->outputNotifier = std::make_unique<QSocketNotifier>(stream->output.get(), QSocketNotifier::Read);
  QObject::connect(stream->outputNotifier.get(), &QSocketNotifier::activated, [this, weakStream] {
    if (auto running = weakStream.lock()) readOutput(running);
  });
  if (stream->exit) {
    stream->exitNotifier = std::make_unique<QSocketNotifier>(stream->exit.get(), QSocketNotifier::Read);
    QObject::connect(stream->exitNotifier.get(), &QSocketNotifier::activated, [this, weakStream] {
      if (auto running = weakStream.lock()) noticeExit(running);
    });
  }
}

// In the notifier's slot: takes the available bytes and leaves their handling
// to a main-thread task, so that the task may end the stream (and its
// notifiers) safely.
void NativeChangeMonitor::readOutput(const std::shared_ptr<Stream>& stream) {
  std::string chunk(kStreamReadBytes, '\0');
  ssize_t n;
  do {
    n = ::read(stream->output.get(), chunk.data(), chunk.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  // The end of output, or a pipe that cannot be read, is an empty chunk; it
  // stays readable for ever, so it is reported once.
  chunk.resize(n > 0 ? static_cast<size_t>(n) : 0);
  if (n <= 0) stream->outputNotifier->setEnabled(false);
  platform::postToMainThread([weakSelf = std::weak_ptr<NativeChangeMonitor*>(self_),
                              weakStream = std::weak_ptr<Stream>(stream), chunk = std::move(chunk)] {
    const auto self = weakSelf.lock();
    const auto running = weakStream.lock();
    if (!self || !running || running != (*self)->process_) return;
    (*self)->handleChunk(chunk);
  });
}

void NativeChangeMonitor::noticeExit(const std::shared_ptr<Stream>& stream) {
  stream->exitNotifier->setEnabled(false);
  platform::postToMainThread(
      [weakSelf = std::weak_ptr<NativeChangeMonitor*>(self_), weakStream = std::weak_ptr<Stream>(stream)] {
        const auto self = weakSelf.lock();
        const auto ended = weakStream.lock();
        if (!self || !ended || ended != (*self)->process_) return;
        (*self)->failed();
      });
}

void NativeChangeMonitor::handleChunk(const std::string& chunk) {
  const NativeChangeLines::Events events = lines_.consume(chunk);
  if (events.gap) return failed();
  if (events.ready) healthy_ = true;
  if (events.changed && changed) changed();
}

void NativeChangeMonitor::failed() {
  const bool hadProcess = process_ != nullptr;
  // Ending the stream removes its notifiers and terminates the child, which
  // is reaped in the background.
  process_.reset();
  lines_.buffer.clear();
  healthy_ = false;
  retryAfter_ = platform::uptimeSeconds(clock_) + kStreamRetrySeconds;
  if (hadProcess && !stopped_ && changed) changed();
}

void NativeChangeMonitor::close() {
  stopped_ = true;
  changed = nullptr;
  failed();
}

}  // namespace tw
