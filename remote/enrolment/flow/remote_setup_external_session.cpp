#include "remote/enrolment/flow/remote_setup_external_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cerrno>

#include "platform/runtime/processes/pidfd.hpp"
#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/processes/sigpipe_guard.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_frame_keys.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_protocol.hpp"
#include "remote/protocol/remote_json.hpp"

namespace tw::RemoteSetupProcess {

namespace {

namespace protocol = RemoteExternalEnrollmentProtocol;
using Nanoseconds = platform::Clock::Nanoseconds;

constexpr const char* kQueueName = "com.vesk.Quorvane.external-enrollment";

Unexpected<RemoteError> failure(RemoteFailure value) { return Unexpected{RemoteError(value)}; }
Unexpected<RemoteError> cancelledError() { return Unexpected{RemoteError(RemoteError::Cancelled{})}; }

// A setup check that failed is a refused identity; a remote failure stays
// what it is.
RemoteError fromSetup(const Error& error) { return error.failure().value_or(RemoteFailure::forbidden); }

bool makeNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool retryable(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// One frame line of `phase`, as its reader will see it: every fault is
// protocolError.
Expected<RemoteJSON::Object, RemoteError> frame(std::string_view bytes, std::string_view phase) {
  const auto keys = protocol::frameKeys(phase);
  if (!keys) return failure(RemoteFailure::protocolError);
  auto members = protocol::object(bytes, *keys, protocol::maximum);
  if (!members || !protocol::textEquals(members->at("phase"), phase) || RemoteJSON::integer(bytes, "v") != 1) {
    return failure(RemoteFailure::protocolError);
  }
  return members;
}

}  // namespace

ExternalSession::ExternalSession(Termination termination, const platform::Clock& clock)
    : clock_(clock),
      deadline_(clock.uptime() + lifetime),
      wallDeadline_(clock.wallNow() + lifetime),
      termination_(std::move(termination)),
      queue_(kQueueName) {}

ExternalSession::~ExternalSession() {
  // The last owner let go: the pipes close and the child is stopped, with
  // nobody left to tell.
  auto closing = queue_.run([this] { close(false); });
  (void)closing;
}

QCoro::Task<Expected<ExternalSession::Started, RemoteError>> startExternal(std::filesystem::path application,
                                                                          std::string begin,
                                                                          ExternalSession::Termination onTermination,
                                                                          platform::CancellationToken cancellation,
                                                                          const platform::Clock& clock) {
  std::shared_ptr<ExternalSession> session(new ExternalSession(std::move(onTermination), clock));
  session->self_ = session;
  ExternalSession* raw = session.get();
  std::function<Expected<std::string, RemoteError>()> body = [raw, application, begin] {
    return raw->begin(application, begin);
  };
  auto beginning = session->perform<std::string>(std::move(body), cancellation);
  auto challenge = co_await beginning;
  if (!challenge) {
    session->cancel();
    co_return Unexpected{challenge.error()};
  }
  auto watching = ExternalSession::monitor(session);
  (void)watching;
  co_return ExternalSession::Started{std::move(session), std::move(*challenge)};
}

QCoro::Task<Expected<std::string, RemoteError>> ExternalSession::submit(std::string request,
                                                                        platform::CancellationToken cancellation) {
  std::function<Expected<std::string, RemoteError>()> body = [this, request] { return exchange(request); };
  auto exchanging = perform<std::string>(std::move(body), cancellation);
  auto sealed = co_await exchanging;
  co_return sealed;
}

void ExternalSession::cancel() {
  {
    std::lock_guard guard(cancellation_);
    cancelled_ = true;
  }
  auto closing = queue_.run([this] { close(true); });
  (void)closing;
}

template <class T>
QCoro::Task<Expected<T, RemoteError>> ExternalSession::perform(std::function<Expected<T, RemoteError>()> body,
                                                               platform::CancellationToken cancellation) {
  // The caller's hold keeps the session for as long as its work is queued.
  const std::shared_ptr<ExternalSession> self = self_.lock();
  const std::weak_ptr<ExternalSession> weak = self_;
  const uint64_t registration = cancellation.onCancel([weak] {
    if (auto session = weak.lock()) session->cancel();
  });
  if (cancellation.isCancelled()) cancel();
  auto work = queue_.run([this, body = std::move(body)]() -> Expected<T, RemoteError> {
    auto result = [&]() -> Expected<T, RemoteError> {
      if (auto live = requireLive(); !live) return Unexpected{live.error()};
      return body();
    }();
    if (!result) close(true);
    return result;
  });
  auto result = co_await work;
  cancellation.removeOnCancel(registration);
  co_return result;
}

QCoro::Task<> ExternalSession::monitor(std::weak_ptr<ExternalSession> session) {
  // The queue has no delayed work: this task of the owner's thread paces
  // the ticks, each of which runs on the queue.
  const platform::Clock& clock = session.lock()->clock_;
  for (;;) {
    auto pause = platform::ClockSleep::forDuration(clock, monitorInterval, platform::CancellationToken());
    const bool slept = co_await pause;
    (void)slept;
    const std::shared_ptr<ExternalSession> held = session.lock();
    if (!held) co_return;
    auto ticking = held->queue_.run([raw = held.get()] { return raw->tick(); });
    const bool again = co_await ticking;
    if (!again) co_return;
  }
}

bool ExternalSession::tick() {
  if (stage_ != Stage::waiting) return false;
  const auto checked = [&]() -> Expected<void, RemoteError> {
    if (auto live = requireLive(); !live) return live;
    if (!process_.running() || output_ < 0) return failure(RemoteFailure::offline);
    if (auto quiet = requireNoOutput(output_); !quiet) return quiet;
    return drainErrors();
  }();
  if (checked) return true;
  close(true);
  return false;
}

Expected<std::string, RemoteError> ExternalSession::begin(const std::filesystem::path& application,
                                                          const std::string& bytes) {
  if (stage_ != Stage::initial) return failure(RemoteFailure::protocolError);
  if (auto checked = frame(bytes, "begin"); !checked) return Unexpected{checked.error()};
  auto verified = verifiedExecutable(application);
  if (!verified) return Unexpected{fromSetup(verified.error())};
  if (auto launched = launch(*verified); !launched) return Unexpected{launched.error()};
  // Nothing reaches the child before it has proved to be the packaged agent.
  if (auto running = verifyRunning(process_, verified->bundle, verified->parent); !running) {
    return Unexpected{fromSetup(running.error())};
  }
  return beginFrames(bytes);
}

Expected<void, RemoteError> ExternalSession::launch(const VerifiedExecutable& verified) {
  for (int stream = 0; stream < 3; ++stream) {
    auto pipe = platform::makePipe();
    if (!pipe) return failure(RemoteFailure::storage);
    handles_[2 * stream] = std::move(pipe->read);
    handles_[2 * stream + 1] = std::move(pipe->write);
  }
  input_ = handles_[1].get();
  output_ = handles_[2].get();
  errors_ = handles_[4].get();
  // The write end of the child's input needs no SIGPIPE switch: every write
  // to it happens under a SigpipeGuard.
  if (!makeNonBlocking(input_) || !makeNonBlocking(output_) || !makeNonBlocking(errors_)) {
    return failure(RemoteFailure::storage);
  }
  if (auto live = requireLive(); !live) return live;
  const auto pid = platform::spawnProgram(verified.executable.string(), {std::string(protocol::mode)},
                                          environmentWithoutHandshake(),
                                          {.input = handles_[0].get(), .output = handles_[3].get(),
                                           .error = handles_[5].get()});
  if (!pid) return Unexpected{RemoteError(RemoteError::Platform{pid.error().message()})};
  process_.pid = *pid;
  process_.process = platform::UniqueFd(platform::pidfdOpen(*pid));
  launched_ = true;
  if (!process_.process) return failure(RemoteFailure::offline);
  // The child's ends are the child's alone: its proof that nobody else
  // holds its pipes rests on our letting go of them here.
  handles_[0].reset();
  handles_[3].reset();
  handles_[5].reset();
  return {};
}

Expected<std::string, RemoteError> ExternalSession::beginFrames(const std::string& bytes) {
  std::string opening(1, static_cast<char>(handshakeByte));
  opening += bytes;
  opening += '\n';
  if (auto sent = send(opening); !sent) return Unexpected{sent.error()};
  auto challenge = readFrame("challenge");
  if (!challenge) return challenge;
  const auto expiresAt = RemoteJSON::integer(*challenge, "challengeExp");
  if (!expiresAt) return failure(RemoteFailure::protocolError);
  if (auto restricted = restrictDeadline(*expiresAt); !restricted) return Unexpected{restricted.error()};
  stage_ = Stage::waiting;
  return challenge;
}

Expected<std::string, RemoteError> ExternalSession::exchange(const std::string& request) {
  if (stage_ != Stage::waiting) return failure(RemoteFailure::protocolError);
  if (output_ < 0) return failure(RemoteFailure::offline);
  if (auto quiet = requireNoOutput(output_); !quiet) return Unexpected{quiet.error()};
  if (auto checked = frame(request, "request"); !checked) return Unexpected{checked.error()};
  const auto expiresAt = RemoteJSON::integer(request, "delegateExp");
  if (!expiresAt) return failure(RemoteFailure::protocolError);
  if (auto restricted = restrictDeadline(*expiresAt); !restricted) return Unexpected{restricted.error()};
  stage_ = Stage::initial;  // the monitor stops at its next tick
  if (auto sent = send(request + '\n'); !sent) return Unexpected{sent.error()};
  auto sealed = readFrame("sealed");
  if (!sealed) return sealed;
  if (auto ended = awaitEnd(); !ended) return Unexpected{ended.error()};
  if (auto live = requireLive(); !live) return Unexpected{live.error()};
  if (!exitedCleanly(process_)) return failure(RemoteFailure::indeterminate);
  launched_ = false;
  close(false);
  return sealed;
}

Expected<void, RemoteError> ExternalSession::awaitEnd() {
  if (!process_.process) return failure(RemoteFailure::offline);
  bool ended = false;
  while (process_.running() || !ended) {
    if (auto live = requireLive(); !live) return live;
    if (auto drained = drainErrors(); !drained) return drained;
    if (ended) {
      // Only the exit is left to wait for.
      pollfd exit{process_.process.get(), POLLIN, 0};
      ::poll(&exit, 1, static_cast<int>(pollWait.count()));
      continue;
    }
    pollfd ready{output_, POLLIN, 0};
    const int count = ::poll(&ready, 1, static_cast<int>(pollWait.count()));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return failure(RemoteFailure::offline);
    if (count == 0) continue;
    char byte = 0;
    const ssize_t got = ::read(output_, &byte, 1);
    if (got > 0) return failure(RemoteFailure::protocolError);  // a byte after the sealed frame
    if (got < 0 && !retryable(errno)) return failure(RemoteFailure::protocolError);
    if (got == 0) ended = true;
  }
  return {};
}

Expected<void, RemoteError> ExternalSession::send(const std::string& bytes) {
  if (input_ < 0) return failure(RemoteFailure::offline);
  size_t written = 0;
  while (written < bytes.size()) {
    if (auto live = requireLive(); !live) return live;
    if (auto drained = drainErrors(); !drained) return drained;
    pollfd room{input_, POLLOUT, 0};
    const int count = ::poll(&room, 1, static_cast<int>(pollWait.count()));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 || (room.revents & (POLLERR | POLLHUP | POLLNVAL))) return failure(RemoteFailure::offline);
    if (count == 0) continue;
    const size_t slice = std::min(writeSlice, bytes.size() - written);
    const ssize_t put = platform::writeWithoutSigpipe(input_, bytes.data() + written, slice);
    const int error = errno;
    if (put == 0 || (put < 0 && !retryable(error))) return failure(RemoteFailure::offline);
    if (put > 0) written += static_cast<size_t>(put);
  }
  return {};
}

Expected<std::string, RemoteError> ExternalSession::readFrame(const char* phase) {
  if (output_ < 0) return failure(RemoteFailure::offline);
  std::string collected;
  for (;;) {
    if (auto live = requireLive(); !live) return Unexpected{live.error()};
    if (auto drained = drainErrors(); !drained) return Unexpected{drained.error()};
    pollfd ready{output_, POLLIN, 0};
    const int count = ::poll(&ready, 1, static_cast<int>(pollWait.count()));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 || (ready.revents & (POLLERR | POLLNVAL))) return failure(RemoteFailure::offline);
    if (count == 0) continue;
    char piece[outputPiece];
    const ssize_t got = ::read(output_, piece, sizeof(piece));
    if (got < 0 && retryable(errno)) continue;
    if (got <= 0) return failure(RemoteFailure::offline);
    collected.append(piece, static_cast<size_t>(got));
    const size_t end = collected.find('\n');
    if (end == std::string::npos) {
      if (collected.size() > protocol::maximum) return failure(RemoteFailure::limited);
      continue;
    }
    if (end + 1 != collected.size()) return failure(RemoteFailure::protocolError);  // more than one line
    collected.pop_back();
    if (auto checked = frame(collected, phase); !checked) return Unexpected{checked.error()};
    return collected;
  }
}

Expected<void, RemoteError> ExternalSession::requireNoOutput(int fd) {
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    const int count = ::poll(&ready, 1, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count != 0) return failure(RemoteFailure::protocolError);
    return {};
  }
}

Expected<void, RemoteError> ExternalSession::drainErrors() {
  if (errors_ < 0) return failure(RemoteFailure::offline);
  for (;;) {
    char piece[errorPiece];
    const ssize_t got = ::read(errors_, piece, sizeof(piece));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {};
    if (got < 0) return failure(RemoteFailure::offline);
    if (got == 0) return {};
    errorCount_ += static_cast<size_t>(got);
    if (errorCount_ > largestErrorOutput) return failure(RemoteFailure::limited);
  }
}

Expected<void, RemoteError> ExternalSession::restrictDeadline(int64_t expiresAt) {
  if (expiresAt < 1) return failure(RemoteFailure::protocolError);
  const Nanoseconds expiry = std::chrono::seconds(expiresAt);
  publicWallDeadline_ = std::min(publicWallDeadline_, expiry);
  const Nanoseconds remaining = expiry - clock_.wallNow();
  const Nanoseconds uptime = clock_.uptime();
  publicDeadline_ = std::min(publicDeadline_, remaining < Nanoseconds(0) ? uptime : uptime + remaining);
  return requireLive();
}

Expected<void, RemoteError> ExternalSession::requireLive() {
  {
    std::lock_guard guard(cancellation_);
    if (cancelled_) return cancelledError();
  }
  if (clock_.uptime() >= std::min(publicDeadline_, deadline_) ||
      clock_.wallNow() >= std::min(publicWallDeadline_, wallDeadline_) || stage_ == Stage::finished) {
    return cancelledError();
  }
  return {};
}

void ExternalSession::close(bool notify) {
  if (stage_ == Stage::finished) return;
  stage_ = Stage::finished;
  Termination termination = std::move(termination_);
  termination_ = nullptr;
  for (auto& handle : handles_) handle.reset();
  input_ = output_ = errors_ = -1;
  if (launched_) stop(process_);
  launched_ = false;
  if (notify && termination) termination();
}

}  // namespace tw::RemoteSetupProcess
