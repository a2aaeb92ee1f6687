#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_begin.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_clocks.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_json.hpp"
#include "remote/protocol/remote_pin.hpp"

// Settling an outside controller's pin: the pin already kept for it, or a new
// one that the person approves, the relay pairs under a fresh sign-in and the
// store commits. The pure steps live in the enrolment layer below
// (remote/enrolment/remote_external_enrollment_pairing.hpp).
namespace tw::RemoteExternalEnrollmentPairing {

// A fresh service sign-in for the relay pairing. The token is a bearer
// secret: it never reaches a log or an error text, and `resolve` wipes its
// copy when it ends.
struct Authorization {
  std::string token;      // base64url of 32 bytes
  int64_t expiresAt = 0;  // whole seconds since 1970
};

// What `resolve` asks of the enrolment child. Every effect comes from it,
// and runs on the main thread; nothing here touches a file, a socket or a
// window.
struct ResolveEffects {
  // The full check that the captured configuration is still the stored one
  // and every precondition holds.
  std::function<QCoro::Task<Expected<void, RemoteError>>()> current;
  // The quick check of the same preconditions, without storage reads.
  std::function<Expected<void, RemoteError>()> requireCheap;
  // Asks the person to connect the controller of the candidate pin; fails
  // when they decline.
  std::function<Expected<void, RemoteError>(const RemotePin&)> approve;
  std::function<QCoro::Task<Expected<Authorization, RemoteError>>()> authorize;
  // One signed request to the relay: a path, a body and the bearer token;
  // the reply object.
  std::function<QCoro::Task<Expected<RemoteJSON::Object, RemoteError>>(std::string, RemoteJSON::Object,
                                                                       std::string_view)>
      send;
  // Stores the pin in the remote configuration.
  std::function<QCoro::Task<Expected<void, RemoteError>>(const RemotePin&)> commit;
  // Whole seconds since 1970.
  std::function<int64_t()> now = RemoteExternalEnrollmentClocks::system().now;
};

// The pin of the controller of `begin`: the one `pins` already holds when it
// may be used again (no consent, sign-in, relay call or write), or a new pin
// of the begin frame's capabilities and control version 1, approved, paired
// with the relay and committed, in that order. Every awaited effect is
// bracketed by the quick check before it and the full and quick checks
// after, and every use of the sign-in is preceded by its expiry. Fails with
// forbidden for a capability name that is no capability, protocolError for
// a token that is not 32 bytes or any pairing reply but exactly {"ok": true,
// "deviceId": the pin's id}, expired once the sign-in has expired, and every
// effect's own failure. Nothing undoes the relay pairing or a committed pin
// when a later step fails.
QCoro::Task<Expected<RemotePin, RemoteError>> resolve(RemoteExternalEnrollmentProtocol::Begin begin,
                                                      std::vector<RemotePin> pins, ResolveEffects effects);

}  // namespace tw::RemoteExternalEnrollmentPairing
