#include "remote/enrolment/flow/remote_external_enrollment_channel.hpp"

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/runtime/tasks/clock_sleep.hpp"

namespace tw {

namespace {

using Nanoseconds = platform::Clock::Nanoseconds;
using Stage = RemoteExternalEnrollmentChannel::Stage;
namespace io = RemoteExternalEnrollmentPublicIO;

constexpr const char* kQueueName = "twk.external-enrollment.input";

Unexpected<RemoteError> failure(RemoteFailure value) { return Unexpected{RemoteError(value)}; }

Expected<int32_t, RemoteError> parentOf(const RemoteExternalEnrollmentChannel::ParentCheck& verify) {
  auto parent = verify ? verify() : RemoteSetupProcess::verifyExternalParent();
  if (!parent) return failure(parent.error().failure().value_or(RemoteFailure::forbidden));
  return *parent;
}

}  // namespace

RemoteExternalEnrollmentChannel::RemoteExternalEnrollmentChannel(const Options& options, const platform::Clock& clock)
    : input_(options.input),
      output_(options.output),
      clock_(clock),
      deadline_(clock.uptime() + lifetime),
      wallDeadline_(clock.wallNow() + lifetime) {}

RemoteExternalEnrollmentChannel::~RemoteExternalEnrollmentChannel() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  queue_.reset();
}

Expected<std::unique_ptr<RemoteExternalEnrollmentChannel>, RemoteError> RemoteExternalEnrollmentChannel::make() {
  return make(Options{});
}

Expected<std::unique_ptr<RemoteExternalEnrollmentChannel>, RemoteError> RemoteExternalEnrollmentChannel::make(
    Options options) {
  const platform::Clock& clock = options.clock ? *options.clock : platform::Clock::system();
  const Nanoseconds start = clock.uptime();
  std::unique_ptr<RemoteExternalEnrollmentChannel> channel(new RemoteExternalEnrollmentChannel(options, clock));

  auto parent = parentOf(options.verifyParent);
  if (!parent) return Unexpected{parent.error()};
  channel->parent_ = *parent;

  // Before the handshake the parent may still hold its copies of our ends;
  // they must be unnamed pipes of this user all the same.
  if (clock.uptime() - start >= handshakeWindow || !io::privatePipe(channel->input_, false, false) ||
      !io::privatePipe(channel->output_, true, false)) {
    return failure(RemoteFailure::forbidden);
  }
  if (auto shaken = channel->handshake(start); !shaken) return Unexpected{shaken.error()};
  // By now the parent has closed its copies: nobody else may read what we
  // write or write what we read.
  if (!io::privatePipe(channel->input_, false, true) || !io::privatePipe(channel->output_, true, true)) {
    return failure(RemoteFailure::forbidden);
  }
  const int flags = ::fcntl(channel->input_, F_GETFL);
  if (flags < 0 || ::fcntl(channel->input_, F_SETFL, flags | O_NONBLOCK) != 0) return failure(RemoteFailure::offline);

  if (options.startReader) {
    channel->queue_ = std::make_unique<platform::SerialQueue>(kQueueName);
    auto reading = channel->queue_->run([raw = channel.get()] { raw->read(); });
    (void)reading;
  }
  return channel;
}

Expected<void, RemoteError> RemoteExternalEnrollmentChannel::handshake(Nanoseconds start) {
  for (;;) {
    if (::getppid() != parent_ || clock_.uptime() - start >= handshakeWindow) return failure(RemoteFailure::expired);
    pollfd ready{input_, POLLIN, 0};
    const int count = ::poll(&ready, 1, static_cast<int>(handshakePoll.count()));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 || (ready.revents & (POLLERR | POLLHUP | POLLNVAL))) return failure(RemoteFailure::offline);
    if (count == 0) continue;
    // Exactly one byte: what follows it belongs to the reader.
    char byte = 0;
    ssize_t got = 0;
    do {
      got = ::read(input_, &byte, 1);
    } while (got < 0 && errno == EINTR);
    if (got != 1 || static_cast<uint8_t>(byte) != RemoteSetupProcess::handshakeByte) {
      return failure(RemoteFailure::protocolError);
    }
    std::lock_guard guard(lock_);
    auto fed = decoder_.feed(std::string_view(&byte, 1));
    if (!fed || !decoder_.handshaken()) return failure(RemoteFailure::protocolError);
    return {};
  }
}

Expected<void, RemoteError> RemoteExternalEnrollmentChannel::liveLocked() {
  if (closed_ || stopping_ || stage_ == Stage::finished || stage_ == Stage::failed || ::getppid() != parent_ ||
      clock_.uptime() >= deadline_ || clock_.wallNow() >= wallDeadline_) {
    return failure(RemoteFailure::expired);
  }
  pollfd ready{input_, POLLIN, 0};
  int count = 0;
  do {
    count = ::poll(&ready, 1, 0);
  } while (count < 0 && errno == EINTR);
  if (count < 0 || (ready.revents & (POLLERR | POLLHUP | POLLNVAL))) {
    stage_ = Stage::failed;
    return failure(RemoteFailure::offline);
  }
  if ((ready.revents & POLLIN) && stage_ != Stage::begin && stage_ != Stage::request) {
    // The parent wrote out of turn.
    stage_ = Stage::failed;
    return failure(RemoteFailure::protocolError);
  }
  return {};
}

Expected<void, RemoteError> RemoteExternalEnrollmentChannel::requireLive() {
  std::lock_guard guard(lock_);
  return liveLocked();
}

void RemoteExternalEnrollmentChannel::read() {
  for (;;) {
    {
      std::lock_guard guard(lock_);
      if (!liveLocked()) return;
      char piece[readPiece];
      const ssize_t count = ::read(input_, piece, sizeof(piece));
      if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        // nothing yet
      } else if (count <= 0 || (stage_ != Stage::begin && stage_ != Stage::request)) {
        stage_ = Stage::failed;
        return;
      } else {
        auto frames = decoder_.feed(std::string_view(piece, static_cast<size_t>(count)));
        if (!frames || frames->size() > 1 || (frames->size() == 1 && decoder_.hasPartial())) {
          stage_ = Stage::failed;
          return;
        }
        if (frames->size() == 1) {
          frame_ = std::move(frames->front());
          stage_ = stage_ == Stage::begin ? Stage::beginQueued : Stage::requestQueued;
        }
      }
    }
    std::this_thread::sleep_for(pause);
  }
}

QCoro::Task<Expected<std::string, RemoteError>> RemoteExternalEnrollmentChannel::next(
    bool begin, platform::CancellationToken cancellation) {
  const Stage queued = begin ? Stage::beginQueued : Stage::requestQueued;
  for (;;) {
    if (cancellation.isCancelled()) co_return Unexpected{RemoteError(RemoteError::Cancelled{})};
    {
      std::lock_guard guard(lock_);
      if (auto live = liveLocked(); !live) co_return Unexpected{live.error()};
      if (frame_ && stage_ == queued) {
        std::string frame = std::move(*frame_);
        frame_.reset();
        stage_ = begin ? Stage::waiting : Stage::processing;
        co_return frame;
      }
    }
    auto sleep = platform::ClockSleep::forDuration(clock_, pause, cancellation);
    const bool slept = co_await sleep;
    (void)slept;
  }
}

Expected<void, RemoteError> RemoteExternalEnrollmentChannel::write(std::string_view frame,
                                                                   const io::Validate& validate) {
  const io::Validate check = [this, &validate]() -> Expected<void, RemoteError> {
    if (auto live = requireLive(); !live) return live;
    return validate();
  };
  auto written = io::writeFrame(frame, output_, check, clock_);
  if (!written) {
    std::lock_guard guard(lock_);
    stage_ = Stage::failed;
  }
  return written;
}

Expected<void, RemoteError> RemoteExternalEnrollmentChannel::challenge(std::string_view frame,
                                                                       const io::Validate& validate) {
  if (auto live = requireLive(); !live) return live;
  if (auto valid = validate(); !valid) return valid;
  {
    std::lock_guard guard(lock_);
    if (auto live = liveLocked(); !live) return live;
    if (stage_ != Stage::waiting) return failure(RemoteFailure::protocolError);
    stage_ = Stage::request;
  }
  return write(frame, validate);
}

Expected<void, RemoteError> RemoteExternalEnrollmentChannel::sealed(std::string_view frame,
                                                                    const io::Validate& validate) {
  {
    std::lock_guard guard(lock_);
    if (auto live = liveLocked(); !live) return live;
    if (stage_ != Stage::processing) return failure(RemoteFailure::protocolError);
  }
  if (auto written = write(frame, validate); !written) return written;
  std::lock_guard guard(lock_);
  if (auto live = liveLocked(); !live) return live;
  if (stage_ != Stage::processing) return failure(RemoteFailure::protocolError);
  stage_ = Stage::finished;
  return {};
}

Expected<void, RemoteError> RemoteExternalEnrollmentChannel::limit(int64_t expiresAt) {
  std::lock_guard guard(lock_);
  const Nanoseconds expiry = std::chrono::seconds(expiresAt);
  deadline_ = std::min(deadline_, clock_.uptime() + (expiry - clock_.wallNow()));
  wallDeadline_ = std::min(wallDeadline_, expiry);
  return liveLocked();
}

void RemoteExternalEnrollmentChannel::close() {
  {
    std::lock_guard guard(lock_);
    if (closed_) return;
    closed_ = true;
    frame_.reset();
  }
  ::close(input_);
  ::close(output_);
}

RemoteExternalEnrollmentChannel::Stage RemoteExternalEnrollmentChannel::stage() const {
  std::lock_guard guard(lock_);
  return stage_;
}

}  // namespace tw
