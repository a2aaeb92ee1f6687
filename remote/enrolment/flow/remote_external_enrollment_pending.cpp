#include "remote/enrolment/flow/remote_external_enrollment_pending.hpp"

#include "base/byte_span.hpp"
#include "platform/runtime/crypto/ecdsa.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_protocol.hpp"
#include "remote/protocol/remote_bytes.hpp"

namespace tw::RemoteExternalEnrollmentProtocol {
namespace {

RemoteError challengeExpired() { return RemoteError(RemoteFailure::expired); }

Expected<std::vector<uint8_t>, RemoteError> challengeNonce(std::optional<std::span<const uint8_t>> given) {
  if (given) {
    if (given->size() != nonceBytes) return Unexpected{RemoteError(RemoteFailure::protocolError)};
    return std::vector<uint8_t>(given->begin(), given->end());
  }
  auto drawn = platform::crypto::randomBytes(nonceBytes);
  if (!drawn) return Unexpected{RemoteError(RemoteError::Platform{drawn.error()})};
  return std::move(*drawn);
}

}  // namespace

Expected<std::shared_ptr<Pending>, RemoteError> Pending::make(const RemoteIdentity& host, std::string_view origin,
                                                              const RemotePin& pin, int64_t now, double uptime,
                                                              std::optional<std::span<const uint8_t>> nonce,
                                                              std::optional<double> wallTime) {
  // 2-4. The origin, the pin and the two peers.
  if (auto bare = requireOrigin(origin); !bare) return Unexpected{bare.error()};
  if (auto valid = pin.validate(); !valid) return Unexpected{valid.error()};
  auto hostPeer = Peer::of(host);
  if (!hostPeer) return Unexpected{hostPeer.error()};
  auto controller = Peer::of(pin);
  if (!controller) return Unexpected{controller.error()};
  if (auto apart = distinct(*hostPeer, *controller); !apart) return Unexpected{apart.error()};
  // 5-7. The nonce, the challenge and this Mac's signature of it.
  auto fresh = challengeNonce(nonce);
  if (!fresh) return Unexpected{fresh.error()};
  Challenge challenge{std::string(origin), std::move(*hostPeer), std::move(*controller),
                      RemoteBytes::encode(*fresh),  now + Challenge::lifetime, ""};
  auto transcript = challenge.transcript();
  if (!transcript) return Unexpected{transcript.error()};
  auto signature = platform::crypto::ecdsaSign(host.signing(), byteSpan(*transcript));
  if (!signature) return Unexpected{RemoteError(signature.error())};
  challenge.signature = RemoteBytes::encode(*signature);
  // 8. The expiry as an instant of the monotonic clock.
  const double deadline = uptime + (static_cast<double>(challenge.expiresAt) - wallTime.value_or(static_cast<double>(now)));
  return std::make_shared<Pending>(Key(), std::move(challenge), deadline);
}

Expected<void, RemoteError> Pending::withinDeadline(int64_t now, double uptime) const {
  if (cancelled_ || now >= challenge_.expiresAt || !(uptime < deadline_)) return Unexpected{challengeExpired()};
  return {};
}

Expected<void, RemoteError> Pending::requireLive(int64_t now, double uptime) const {
  std::lock_guard guard(lock_);
  if (consumed_) return Unexpected{challengeExpired()};
  return withinDeadline(now, uptime);
}

Expected<void, RemoteError> Pending::requireDeadline(int64_t now, double uptime) const {
  std::lock_guard guard(lock_);
  return withinDeadline(now, uptime);
}

Expected<Request, RemoteError> Pending::consume(std::string_view request, int64_t now, double uptime) {
  std::lock_guard guard(lock_);
  const bool live = !consumed_ && withinDeadline(now, uptime);
  // One attempt, whatever becomes of it.
  consumed_ = true;
  if (!live) return Unexpected{challengeExpired()};
  return parseRequest(request, challenge_, now);
}

void Pending::cancel() {
  std::lock_guard guard(lock_);
  consumed_ = true;
  cancelled_ = true;
}

}  // namespace tw::RemoteExternalEnrollmentProtocol
