#include "remote/permits/remote_capture_buffer.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>

#include "platform/runtime/clock/uptime_seconds.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"
#include "remote/protocol/remote_bytes.hpp"

namespace tw {

namespace {

size_t chunkCount(size_t bytes) { return (bytes + RemoteCaptureBuffer::chunkSize - 1) / RemoteCaptureBuffer::chunkSize; }

Unexpected<RemoteError> captureFailure(RemoteFailure failure) { return Unexpected{RemoteError(failure)}; }

// The checks of every answer: the request still current, screen capture
// allowed, the caller's own check, the request current again; the caller's
// check is then registered to run again before the reply leaves.
QCoro::Task<Expected<void, RemoteError>> authorize(RemoteCaptureBuffer::Permission permission,
                                                   RemoteExecutionContext context, platform::TaskContext task,
                                                   RemoteCaptureBuffer::Validate validate) {
  if (auto current = co_await context.requireCurrent(task); !current) co_return current;
  if (!permission()) co_return captureFailure(RemoteFailure::permissionRequired);
  if (validate) {
    if (auto valid = co_await validate(); !valid) co_return valid;
  }
  if (auto current = co_await context.requireCurrent(task); !current) co_return current;
  if (validate) context.resultAuthorization->add(validate);
  co_return Expected<void, RemoteError>();
}

}  // namespace

RemoteCaptureBuffer::RemoteCaptureBuffer(Permission permission, const platform::Clock& clock)
    : permission_(std::move(permission)), clock_(clock) {
  if (!permission_) {
    permission_ = [] { return RemoteNativeCapture::permitted(RemoteNativeCapture::Facilities::system()); };
  }
}

RemoteCaptureBuffer::~RemoteCaptureBuffer() {
  leases_.clear();
  if (expiry_) expiry_->cancel();
}

double RemoteCaptureBuffer::uptime() const { return platform::uptimeSeconds(clock_); }

bool RemoteCaptureBuffer::unexpired(const Lease& lease) const {
  return lease.expires > clock_.wallNow() && lease.monotonicExpiry > uptime();
}

void RemoteCaptureBuffer::prune() {
  std::erase_if(leases_, [this](const auto& entry) { return !unexpired(entry.second); });
}

Expected<void, RemoteError> RemoteCaptureBuffer::requireAlive(const std::string& id, const std::string& peer,
                                                              const RemoteConsoleScope& scope,
                                                              platform::Clock::Nanoseconds expires) const {
  const auto found = leases_.find(id);
  if (found == leases_.end()) return captureFailure(RemoteFailure::expired);
  const Lease& lease = found->second;
  if (lease.context.peer != peer || !(lease.context.scope == scope) || lease.expires != expires ||
      !unexpired(lease) || !permission_()) {
    return captureFailure(RemoteFailure::expired);
  }
  return {};
}

QCoro::Task<Expected<void, RemoteError>> RemoteCaptureBuffer::checkAlive(QPointer<RemoteCaptureBuffer> buffer,
                                                                         std::string id, std::string peer,
                                                                         RemoteConsoleScope scope,
                                                                         platform::Clock::Nanoseconds expires) {
  if (buffer.isNull()) co_return captureFailure(RemoteFailure::expired);
  co_return buffer->requireAlive(id, peer, scope, expires);
}

RemoteResultAuthorization::Check RemoteCaptureBuffer::liveness(QPointer<RemoteCaptureBuffer> buffer, std::string id,
                                                               std::string peer, RemoteConsoleScope scope,
                                                               platform::Clock::Nanoseconds expires) {
  return [buffer, id = std::move(id), peer = std::move(peer), scope = std::move(scope), expires] {
    return checkAlive(buffer, id, peer, scope, expires);
  };
}

void RemoteCaptureBuffer::startExpiry() {
  if (expiry_) return;
  expiry_ = platform::CancellationToken();
  expire(QPointer(this), &clock_, *expiry_);
}

QCoro::Task<> RemoteCaptureBuffer::expire(QPointer<RemoteCaptureBuffer> buffer, const platform::Clock* clock,
                                          platform::CancellationToken cancellation) {
  for (;;) {
    if (cancellation.isCancelled()) co_return;
    // A buffer that is destroyed cancels the sleep, so the clock is never
    // touched after it.
    const bool slept = co_await platform::ClockSleep::forDuration(*clock, expiryPeriod, cancellation);
    if (!slept || buffer.isNull()) co_return;
    buffer->prune();
    if (buffer->leases_.empty()) {
      buffer->expiry_.reset();
      co_return;
    }
  }
}

QCoro::Task<Expected<RemoteCaptureBuffer::Reply, RemoteError>> RemoteCaptureBuffer::insert(
    RemoteCapture capture, RemoteExecutionContext context, platform::TaskContext task, Validate validate) {
  return insertInto(QPointer(this), std::move(capture), std::move(context), std::move(task), std::move(validate));
}

QCoro::Task<Expected<RemoteCaptureBuffer::Reply, RemoteError>> RemoteCaptureBuffer::insertInto(
    QPointer<RemoteCaptureBuffer> buffer, RemoteCapture capture, RemoteExecutionContext context,
    platform::TaskContext task, Validate validate) {
  buffer->prune();
  if (auto allowed = co_await authorize(buffer->permission_, context, task, validate); !allowed) {
    co_return Unexpected{allowed.error()};
  }
  if (buffer.isNull()) co_return captureFailure(RemoteFailure::expired);

  // The caller's own older captures go first, even when another peer's
  // lease then refuses this one.
  std::erase_if(buffer->leases_, [&](const auto& entry) { return entry.second.context.peer == context.peer; });
  if (!buffer->leases_.empty()) co_return captureFailure(RemoteFailure::busy);
  if (capture.jpeg.size() > RemoteCapture::largestImage) co_return captureFailure(RemoteFailure::limited);

  auto id = platform::crypto::randomUuid(platform::crypto::LetterCase::lower);
  if (!id) co_return Unexpected{RemoteError(RemoteError::Platform{"capture id: " + id.error()})};
  if (!RemoteBytes::uuid(*id)) co_return captureFailure(RemoteFailure::indeterminate);
  const platform::Clock::Nanoseconds wallLimit = std::chrono::seconds(context.expiresAt);
  const double deadline = context.monotonicDeadline.value_or(std::numeric_limits<double>::infinity());
  Lease lease{std::move(capture), context, std::min(buffer->clock_.wallNow() + leaseLifetime, wallLimit),
              std::min(buffer->uptime() + static_cast<double>(leaseLifetime.count()), deadline), validate};
  const platform::Clock::Nanoseconds expires = lease.expires;
  const size_t bytes = lease.capture.jpeg.size();
  Reply reply{{"captureId", *id},
              {"width", lease.capture.width},
              {"height", lease.capture.height},
              {"mime", std::string(mime)},
              {"bytes", bytes},
              {"chunks", chunkCount(bytes)}};
  buffer->leases_.insert_or_assign(*id, std::move(lease));
  buffer->startExpiry();

  context.resultAuthorization->add(liveness(buffer, *id, context.peer, context.scope, expires));
  if (!buffer->requireAlive(*id, context.peer, context.scope, expires)) {
    co_return captureFailure(RemoteFailure::expired);
  }
  co_return reply;
}

QCoro::Task<Expected<RemoteCaptureBuffer::Reply, RemoteError>> RemoteCaptureBuffer::chunk(
    std::string id, int64_t index, RemoteExecutionContext context, platform::TaskContext task) {
  return chunkOf(QPointer(this), std::move(id), index, std::move(context), std::move(task));
}

QCoro::Task<Expected<RemoteCaptureBuffer::Reply, RemoteError>> RemoteCaptureBuffer::chunkOf(
    QPointer<RemoteCaptureBuffer> buffer, std::string id, int64_t index, RemoteExecutionContext context,
    platform::TaskContext task) {
  buffer->prune();
  if (!RemoteBytes::uuid(id) || index < 0) co_return captureFailure(RemoteFailure::expired);
  const auto held = buffer->leases_.find(id);
  if (held == buffer->leases_.end() || held->second.context.peer != context.peer ||
      !(held->second.context.scope == context.scope)) {
    co_return captureFailure(RemoteFailure::expired);
  }
  // What the answer must still find after its waits.
  const platform::Clock::Nanoseconds expires = held->second.expires;
  const RemoteExecutionContext::Authority storedAuthority = held->second.context.stillAuthorized;
  const Validate validate = held->second.validate;

  if (!storedAuthority) co_return captureFailure(RemoteFailure::expired);
  const bool authorized = co_await storedAuthority();
  if (!authorized) co_return captureFailure(RemoteFailure::expired);
  if (buffer.isNull()) co_return captureFailure(RemoteFailure::expired);
  if (auto allowed = co_await authorize(buffer->permission_, context, task, validate); !allowed) {
    co_return Unexpected{allowed.error()};
  }
  context.resultAuthorization->add(liveness(buffer, id, context.peer, context.scope, expires));
  if (buffer.isNull()) co_return captureFailure(RemoteFailure::expired);

  const auto found = buffer->leases_.find(id);
  if (found == buffer->leases_.end() || !buffer->unexpired(found->second) || found->second.expires != expires ||
      found->second.context.peer != context.peer || !(found->second.context.scope == context.scope)) {
    co_return captureFailure(RemoteFailure::expired);
  }
  const std::vector<uint8_t>& jpeg = found->second.capture.jpeg;
  if (static_cast<uint64_t>(index) >= chunkCount(jpeg.size())) co_return captureFailure(RemoteFailure::protocolError);
  const size_t start = static_cast<size_t>(index) * chunkSize;
  const size_t length = std::min(chunkSize, jpeg.size() - start);
  co_return Reply{{"captureId", id},
                  {"index", index},
                  {"data", RemoteBytes::encode(std::span<const uint8_t>(jpeg).subspan(start, length))}};
}

Expected<void, RemoteError> RemoteCaptureBuffer::release(const std::string& id, const std::string& peer) {
  if (!RemoteBytes::uuid(id)) return captureFailure(RemoteFailure::protocolError);
  const auto found = leases_.find(id);
  if (found == leases_.end()) return {};
  if (found->second.context.peer != peer) return captureFailure(RemoteFailure::forbidden);
  // The expiry task ends itself at its next tick.
  leases_.erase(found);
  return {};
}

void RemoteCaptureBuffer::close(const std::optional<std::string>& peer) {
  std::erase_if(leases_, [&](const auto& entry) { return !peer || entry.second.context.peer == *peer; });
  if (leases_.empty() && expiry_) {
    expiry_->cancel();
    expiry_.reset();
  }
}

}  // namespace tw
