#include "remote/enrolment/flow/remote_external_enrollment_challenge.hpp"

#include <array>

#include "remote/enrolment/flow/remote_external_enrollment_frame_keys.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_protocol.hpp"
#include "remote/protocol/remote_bytes.hpp"

namespace tw::RemoteExternalEnrollmentProtocol {

Expected<std::string, RemoteError> Challenge::transcript() const {
  return canonical({domain, "challenge", origin, host.id(), host.signKey(), host.boxKey(), controller.id(),
                    controller.signKey(), controller.boxKey(), hostNonce, expiresAt});
}

Expected<std::string, RemoteError> Challenge::hash() const {
  auto bytes = transcript();
  if (!bytes) return Unexpected{bytes.error()};
  return RemoteExternalEnrollmentProtocol::hash(*bytes);
}

Expected<std::string, RemoteError> Challenge::line() const {
  return writeFrame({{"v", 1},
                     {"phase", "challenge"},
                     {"origin", origin},
                     {"host", host.object()},
                     {"controller", controller.object()},
                     {"hostNonce", hostNonce},
                     {"challengeExp", expiresAt},
                     {"sig", signature}});
}

Expected<Challenge, RemoteError> parseChallenge(std::string_view bytes, std::string_view origin,
                                                const Peer& controller, int64_t now) {
  // 1, 2. The form, and the origin the caller expects.
  auto members = object(bytes, challengeKeys, maximum);
  if (!members) return Unexpected{members.error()};
  const auto& m = *members;
  if (RemoteJSON::integer(bytes, "v") != 1 || !textEquals(m.at("phase"), "challenge") || !textEquals(m.at("origin"), origin) ||
      !m.at("host").is_object() || !m.at("controller").is_object() || !m.at("hostNonce").is_string() ||
      !m.at("sig").is_string()) {
    return Unexpected{RemoteError(RemoteFailure::protocolError)};
  }
  // 3-5. The origin rule and the peers.
  if (auto bare = requireOrigin(origin); !bare) return Unexpected{bare.error()};
  auto host = Peer::fromObject(m.at("host"));
  if (!host) return Unexpected{host.error()};
  auto named = Peer::fromObject(m.at("controller"));
  if (!named) return Unexpected{named.error()};
  if (auto apart = distinct(*host, controller); !apart) return Unexpected{apart.error()};
  // 6, 7. The expiry, and whom the challenge is for: a challenge meant for
  // another controller is as stale to this one as an expired one.
  const auto expiresAt = RemoteJSON::integer(bytes, "challengeExp");
  if (!expiresAt || *expiresAt < 1) return Unexpected{RemoteError(RemoteFailure::protocolError)};
  if (*named != controller || !(now < *expiresAt && *expiresAt <= now + Challenge::lifetime)) {
    return Unexpected{RemoteError(RemoteFailure::expired)};
  }
  // 8, 9. The nonce, and the host's signature over what was received.
  const std::string& hostNonce = m.at("hostNonce").get_ref<const std::string&>();
  const std::string& sig = m.at("sig").get_ref<const std::string&>();
  const auto signature = RemoteBytes::decode(sig, signatureBytes);
  if (!RemoteBytes::decode(hostNonce, nonceBytes) || !signature) return Unexpected{RemoteError(RemoteFailure::protocolError)};
  Challenge challenge{std::string(origin), std::move(*host), std::move(*named), hostNonce, *expiresAt, sig};
  auto transcript = challenge.transcript();
  if (!transcript) return Unexpected{transcript.error()};
  if (auto signed_ = requireSignedBy(challenge.host, *transcript, *signature); !signed_) {
    return Unexpected{signed_.error()};
  }
  return challenge;
}

}  // namespace tw::RemoteExternalEnrollmentProtocol
