#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"
#include "platform/runtime/tasks/task_context.hpp"
#include "remote/host/remote_execution_context.hpp"
#include "remote/permits/remote_native_capture.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_json.hpp"

namespace tw {

// Captured images held for a short time under capture leases and handed out
// in numbered chunks of 32 KiB. A lease belongs to the peer that made it and
// lives 15 seconds at most (less when the request's own deadlines are
// earlier); a chunk is served only to that peer, under the console scope the
// image was taken in, while the request is still authorised and screen
// recording still allowed. Every answer registers checks with the request's
// result authorization, so that a reply is withheld when its lease dies
// before the reply is sent.
//
// One buffer serves the whole process. It lives on its owner's thread and
// is used only there; between two waits nothing else touches it, and every
// operation looks its lease up again after its last wait. The expiry task
// and the registered checks hold it weakly: a buffer that is gone fails its
// checks with `expired`. Captures live only in memory, never on disk or in
// a log.
class RemoteCaptureBuffer final : public QObject {
 public:
  // Whether screen capture is allowed now.
  using Permission = std::function<bool()>;
  // The caller's own check, run with the capture and again before a reply.
  using Validate = RemoteResultAuthorization::Check;
  using Reply = RemoteJSON::Object;

  static constexpr std::chrono::seconds leaseLifetime{15};
  static constexpr size_t chunkSize = 32'768;
  static constexpr std::chrono::seconds expiryPeriod{1};
  static constexpr std::string_view mime = "image/jpeg";

  // Without `permission`: screen recording granted to this process's bundle
  // and secure event input off. `clock` gives wall time for the leases'
  // expiry dates and uptime for their monotonic expiry; it must outlive the
  // buffer.
  explicit RemoteCaptureBuffer(Permission permission = {}, const platform::Clock& clock = platform::Clock::system());
  ~RemoteCaptureBuffer() override;

  // Holds `capture` under a new lease of the request's peer, first dropping
  // that peer's older ones, and gives {"captureId", "width", "height",
  // "mime", "bytes", "chunks"}. requireCurrent's and `validate`'s failures
  // unchanged; permissionRequired; busy while another peer holds a lease;
  // limited for a JPEG over 4 MiB; expired when the new lease is gone
  // before the reply.
  QCoro::Task<Expected<Reply, RemoteError>> insert(RemoteCapture capture, RemoteExecutionContext context,
                                                   platform::TaskContext task, Validate validate = {});

  // Chunk `index` of the capture `id` as {"captureId", "index", "data"}.
  // expired for a malformed id, a negative index, a lease that is not held
  // or not the caller's, another console scope or a stored request no
  // longer authorised; permissionRequired; protocolError for an index at or
  // past the chunk count; requireCurrent's and the lease's check's failures
  // unchanged.
  QCoro::Task<Expected<Reply, RemoteError>> chunk(std::string id, int64_t index, RemoteExecutionContext context,
                                                  platform::TaskContext task);

  // Drops `peer`'s lease `id`: protocolError for a malformed id, forbidden
  // (the lease stays) for another peer's; an id not held is no failure.
  Expected<void, RemoteError> release(const std::string& id, const std::string& peer);

  // Drops the leases of `peer`, or every lease; when none remains, the
  // expiry task ends at once.
  void close(const std::optional<std::string>& peer = std::nullopt);

  size_t leaseCount() const { return leases_.size(); }
  bool expiryRunning() const { return expiry_.has_value(); }

 private:
  struct Lease {
    RemoteCapture capture;
    RemoteExecutionContext context;
    platform::Clock::Nanoseconds expires{};  // wall clock
    double monotonicExpiry = 0;              // seconds of uptime
    Validate validate;
  };

  double uptime() const;
  bool unexpired(const Lease& lease) const;
  void prune();
  Expected<void, RemoteError> requireAlive(const std::string& id, const std::string& peer,
                                           const RemoteConsoleScope& scope,
                                           platform::Clock::Nanoseconds expires) const;
  // The liveness check of a reply, bound to what the reply saw.
  static RemoteResultAuthorization::Check liveness(QPointer<RemoteCaptureBuffer> buffer, std::string id,
                                                   std::string peer, RemoteConsoleScope scope,
                                                   platform::Clock::Nanoseconds expires);
  static QCoro::Task<Expected<void, RemoteError>> checkAlive(QPointer<RemoteCaptureBuffer> buffer, std::string id,
                                                             std::string peer, RemoteConsoleScope scope,
                                                             platform::Clock::Nanoseconds expires);
  void startExpiry();
  static QCoro::Task<> expire(QPointer<RemoteCaptureBuffer> buffer, const platform::Clock* clock,
                              platform::CancellationToken cancellation);
  static QCoro::Task<Expected<Reply, RemoteError>> insertInto(QPointer<RemoteCaptureBuffer> buffer,
                                                              RemoteCapture capture, RemoteExecutionContext context,
                                                              platform::TaskContext task, Validate validate);
  static QCoro::Task<Expected<Reply, RemoteError>> chunkOf(QPointer<RemoteCaptureBuffer> buffer, std::string id,
                                                           int64_t index, RemoteExecutionContext context,
                                                           platform::TaskContext task);

  std::map<std::string, Lease> leases_;
  Permission permission_;
  const platform::Clock& clock_;
  std::optional<platform::CancellationToken> expiry_;  // the running expiry task's
};

}  // namespace tw
