#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "platform/runtime/crypto/p256_key.hpp"
#include "platform/runtime/crypto/secret_bytes.hpp"
#include "platform/runtime/tasks/task_context.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_begin.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_clocks.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_pending.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_request.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_pin.hpp"

// The host side of one outside controller's enrolment, from its begin frame
// to the sealed credential. It owns no resource and no view: every effect is
// supplied by the enrolment child, and what is fixed here is their order, the
// time windows every step stays inside, the scope rules between the begin
// frame, the pin and the request, and the clean-ups at the end.
namespace tw::RemoteExternalEnrollmentFlow {

using RemoteExternalEnrollmentProtocol::Begin;
using RemoteExternalEnrollmentProtocol::Pending;
using RemoteExternalEnrollmentProtocol::Request;

// The child's effects, each run on the main thread.
struct Effects {
  // The full re-validation of the captured configuration and preconditions,
  // and the quick one without storage reads.
  std::function<QCoro::Task<Expected<void, RemoteError>>()> current;
  std::function<Expected<void, RemoteError>()> requireCheap;
  // Settles the controller's pin (the pairing's `resolve`).
  std::function<QCoro::Task<Expected<RemotePin, RemoteError>>(const Begin&)> resolvePair;
  std::function<Expected<std::shared_ptr<Pending>, RemoteError>(const RemotePin&)> makePending;
  std::function<Expected<void, RemoteError>(std::string_view)> outputChallenge;
  // Waits for the request frame.
  std::function<QCoro::Task<Expected<std::string, RemoteError>>()> readRequest;
  // Asks the person to allow the requested scope; fails when they decline.
  std::function<Expected<void, RemoteError>(const Request&)> approve;
  // A fresh service sign-in for the credential.
  std::function<QCoro::Task<Expected<void, RemoteError>>()> authorize;
  // The relay's delegate response: a bearer credential, in a buffer that
  // the run overwrites with zeros before it returns.
  std::function<QCoro::Task<Expected<std::shared_ptr<platform::crypto::SecretBytes>, RemoteError>>(const Request&)>
      delegate;
  // Records the shared-desk delegation, when there is one.
  std::function<Expected<void, RemoteError>(const Request&, std::span<const uint8_t>)> publish;
  std::function<Expected<void, RemoteError>(std::string_view)> outputSealed;
};

// The longest an enrolment may take, on either clock, in seconds.
inline constexpr int64_t window = 600;

// Runs the enrolment: the pin, the challenge, the one request with its scope
// checked against the begin frame and the pin, the person's approval, a
// sign-in, the credential, the delegation and the sealed frame. Between two
// effects it checks, in this order, that `context` is not cancelled
// (Cancelled), that the 600-second window is open (expired) and the quick
// preconditions; once a challenge exists, that it lasts; and once the
// request is taken, that its credential expiry lies ahead within the scope's
// lifetime, on both clocks (expired). A scope the begin frame or the pin does
// not cover is forbidden. However it ends, the pending challenge is
// cancelled and the credential overwritten with zeros; nothing stored before
// is undone.
QCoro::Task<Expected<void, RemoteError>> run(Begin begin, Effects effects, platform::crypto::P256PrivateKey agreement,
                                             RemoteExternalEnrollmentClocks clocks, platform::TaskContext context);

}  // namespace tw::RemoteExternalEnrollmentFlow
