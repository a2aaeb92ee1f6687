#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_peer.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw::RemoteExternalEnrollmentProtocol {

// This Mac's signed challenge to the controller: both peers, a fresh host
// nonce and an expiry 300 seconds after it was made, signed with this Mac's
// identity over the challenge transcript.
struct Challenge {
  // The longest time from a challenge's making to its expiry, in seconds.
  static constexpr int64_t lifetime = 300;

  std::string origin;
  Peer host;
  Peer controller;
  std::string hostNonce;  // base64url of 32 bytes
  int64_t expiresAt = 0;  // whole seconds since 1970; sent as "challengeExp"
  std::string signature;  // base64url of the raw 64-byte signature; sent as "sig"

  // The 11 elements: the domain, "challenge", the origin, the host's and the
  // controller's id, signing and key-agreement keys, the nonce and the
  // expiry as an integer. The signature is not part of it.
  Expected<std::string, RemoteError> transcript() const;
  // hash of the transcript; the request repeats it as "challengeHash".
  Expected<std::string, RemoteError> hash() const;
  // The "challenge" frame, as this Mac writes its frames.
  Expected<std::string, RemoteError> line() const;
};

// A "challenge" frame of exactly its eight keys from the host at `origin` to
// `controller`, checked at `now` in this order: its form and the origin
// (protocolError), the origin rule, the peers, that they are distinct, the
// expiry present; then expired for another controller or an expiry outside
// (now, now + 300]; the nonce's and signature's sizes (protocolError); and
// the host's signature over the transcript (forbidden).
Expected<Challenge, RemoteError> parseChallenge(std::string_view bytes, std::string_view origin,
                                                const Peer& controller, int64_t now);

}  // namespace tw::RemoteExternalEnrollmentProtocol
