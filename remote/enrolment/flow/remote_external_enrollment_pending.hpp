#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "base/expected.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_challenge.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_request.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_identity.hpp"
#include "remote/protocol/remote_pin.hpp"

namespace tw::RemoteExternalEnrollmentProtocol {

// The host side's challenge between sending it and taking the controller's
// request: it accepts exactly one request attempt, and ends at whichever
// comes first of its wall-clock expiry and the same instant on the
// monotonic clock, so setting the wall clock back does not lengthen it. Its
// flags change only under its lock; any thread may check it.
class Pending {
 public:
  // A signed challenge from this Mac (`host`) at `origin` to the pinned
  // controller, made at `now` (whole seconds) and `uptime` (seconds), and
  // `wallTime` (precise seconds since 1970, read just after `uptime`; `now`
  // when absent). `nonce` is for tests only: every real challenge draws 32
  // fresh bytes. Fails with the origin rule, the pin's and the peers' checks,
  // or protocolError for a nonce of another size.
  static Expected<std::shared_ptr<Pending>, RemoteError> make(const RemoteIdentity& host, std::string_view origin,
                                                              const RemotePin& pin, int64_t now, double uptime,
                                                              std::optional<std::span<const uint8_t>> nonce = std::nullopt,
                                                              std::optional<double> wallTime = std::nullopt);

  const Challenge& challenge() const { return challenge_; }
  // The challenge's expiry on the monotonic clock, in seconds of uptime.
  double deadline() const { return deadline_; }

  // expired once a request was taken or the enrolment cancelled, at or after
  // the expiry, or at or after the deadline.
  Expected<void, RemoteError> requireLive(int64_t now, double uptime) const;
  // The same without the request: what the host side checks while it works
  // on the one request it took.
  Expected<void, RemoteError> requireDeadline(int64_t now, double uptime) const;
  // The request, parsed and verified against the challenge while the lock is
  // held; the challenge is consumed whatever the outcome, so every later
  // attempt is expired.
  Expected<Request, RemoteError> consume(std::string_view request, int64_t now, double uptime);
  // Ends the challenge for good. Never fails.
  void cancel();

  // Only `make` can name a Key, so every Pending holds a signed challenge.
  class Key {
    Key() = default;
    friend class Pending;
  };
  Pending(Key, Challenge challenge, double deadline) : challenge_(std::move(challenge)), deadline_(deadline) {}
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

 private:
  // The checks of requireDeadline, with the lock held.
  Expected<void, RemoteError> withinDeadline(int64_t now, double uptime) const;

  const Challenge challenge_;
  const double deadline_;
  mutable std::mutex lock_;
  bool consumed_ = false;
  bool cancelled_ = false;
};

}  // namespace tw::RemoteExternalEnrollmentProtocol
