#pragma once

#include <cstdint>
#include <string>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_json.hpp"

namespace tw {

// The secret with which this Mac, as a host, authenticates to the relay: the
// relay issues it for one numbered generation of the host, and it expires
// after at most 90 days. A plain value; decoding does not validate, so every
// reader calls `validate`. Pure; safe from any thread.
struct RemoteHostCredential {
  // The largest generation, pending generation or expiry a record may hold:
  // 2^53 - 1 less a margin, so that every value survives a JSON double.
  static constexpr int64_t bound = 9'007'199'254'739'999;
  static constexpr int64_t maximumLifetime = 7'776'000;  // seconds: 90 days

  std::string secret;  // "h1." and base64url of 32 bytes: 46 characters
  int64_t generation = 0;
  int64_t expiresAt = 0;  // whole seconds since 1970

  // protocolError unless the secret, generation and expiry have their forms.
  Expected<void, RemoteError> validate() const;
  // validate, then `expired` unless `now` is before the expiry.
  Expected<void, RemoteError> requireLive(int64_t now) const;

  // The credential of the relay's enrolment reply {"credential",
  // "generation", "expiresAt"} at `now`: `expired` when it has run out,
  // `protocolError` for every other defect, a lifetime past 90 days and 35
  // seconds of clock difference included.
  static Expected<RemoteHostCredential, RemoteError> enrollment(const RemoteJSON::Object& reply, int64_t now);

  // Exactly "secret", "generation" and "expiresAt".
  static RemoteHostCredential fromJson(const json::Json& j);
  json::Json toJson() const;

  friend bool operator==(const RemoteHostCredential&, const RemoteHostCredential&) = default;
};

}  // namespace tw
