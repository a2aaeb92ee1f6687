#pragma once

// Test code only: the two parties of an enrolment with known keys, the
// frames an outside controller sends, made and signed as a controller would,
// and effects that record the order in which an enrolment runs them.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/byte_span.hpp"
#include "platform/runtime/crypto/ecdsa.hpp"
#include "platform/runtime/crypto/p256_key.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_challenge.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_pending.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_protocol.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_canonical_json.hpp"
#include "remote/protocol/remote_pairing_card.hpp"
#include "remote/protocol/testing_remote_identities.hpp"

namespace tw::testing {

inline constexpr int64_t kEnrollmentNow = 1'700'000'000;
inline constexpr const char* kEnrollmentOrigin = "https://relay.example";

// This Mac (scalars 5 and 6) and the outside controller (7 and 8).
inline RemoteIdentity enrollmentHost() { return identityOf(5, 6); }
inline RemoteIdentity enrollmentController() { return identityOf(7, 8); }

// The controller's recipient key: scalar 9.
inline platform::crypto::P256PrivateKey enrollmentRecipient() {
  return platform::crypto::P256PrivateKey::fromScalar(smallScalar(9)).value();
}
inline std::string enrollmentRecipientPub() { return RemoteBytes::encode(enrollmentRecipient().publicX963()); }

// base64url of `count` zero bytes.
inline std::string zeroBytesText(size_t count) { return RemoteBytes::encode(std::vector<uint8_t>(count, 0)); }

// This Mac's pending challenge to the controller, made at `now`.
inline std::shared_ptr<RemoteExternalEnrollmentProtocol::Pending> enrollmentPending(int64_t now = kEnrollmentNow) {
  return RemoteExternalEnrollmentProtocol::Pending::make(enrollmentHost(), kEnrollmentOrigin,
                                                         pinOf(enrollmentController(), {RemoteCapability::displayRead}),
                                                         now, 100.0, std::vector<uint8_t>(32, 0))
      .value();
}

inline nlohmann::json beginObject(const std::vector<std::string>& caps, bool sharedApproval = false,
                                  const RemoteIdentity& controller = enrollmentController()) {
  return {{"v", 1},
          {"phase", "begin"},
          {"card", RemotePairingCard::make(controller, "controller").value().toJson()},
          {"caps", caps},
          {"sharedApproval", sharedApproval}};
}

inline std::string frameText(const nlohmann::json& frame) {
  return RemoteCanonicalJSON::encode(frame, RemoteCanonicalJSON::Solidus::plain).value();
}

// What a controller asks for in its request.
struct RequestAsk {
  std::vector<std::string> caps{"display.read"};
  std::vector<std::string> tools{"twk_displays"};
  std::vector<std::string> actions{"displays"};
  int64_t delegateExp = kEnrollmentNow + 900;
  std::string clientNonce = zeroBytesText(32);
  std::string recipientPub = enrollmentRecipientPub();
};

// A request frame answering `challenge`, signed by `signer` over the request
// transcript as the controller forms it.
inline nlohmann::json requestObject(const RemoteExternalEnrollmentProtocol::Challenge& challenge, const RequestAsk& ask,
                                    const RemoteIdentity& signer = enrollmentController()) {
  namespace protocol = RemoteExternalEnrollmentProtocol;
  const std::string challengeHash = challenge.hash().value();
  const std::string transcript = protocol::canonical({protocol::domain, "request", challengeHash, ask.clientNonce,
                                                      ask.recipientPub, ask.caps, ask.tools, ask.actions,
                                                      ask.delegateExp})
                                     .value();
  const auto signature = platform::crypto::ecdsaSign(signer.signing(), byteSpan(transcript)).value();
  return {{"v", 1},
          {"phase", "request"},
          {"challengeHash", challengeHash},
          {"clientNonce", ask.clientNonce},
          {"recipientPub", ask.recipientPub},
          {"caps", ask.caps},
          {"tools", ask.tools},
          {"actions", ask.actions},
          {"delegateExp", ask.delegateExp},
          {"sig", RemoteBytes::encode(signature)}};
}

inline std::string requestFrame(const RemoteExternalEnrollmentProtocol::Challenge& challenge,
                                const RequestAsk& ask = {}) {
  return frameText(requestObject(challenge, ask));
}

// The relay's delegate response for a credential of `fill` bytes.
inline std::string delegateResponse(int64_t expiresAt, uint8_t fill = 0x2A) {
  return frameText({{"credential", "a1." + RemoteBytes::encode(std::vector<uint8_t>(32, fill))},
                    {"expiresAt", expiresAt}});
}

// The names of the effects an enrolment ran, in one log. Each effect calls
// `step` with its name first: it runs what the test asked of that effect
// (move a clock, cancel) and fails with busy when it is the one named
// `failing`.
struct EffectLog {
  std::vector<std::string> names;
  std::string failing;
  std::map<std::string, std::function<void()>> during;

  Expected<void, RemoteError> step(const std::string& name) {
    names.push_back(name);
    if (const auto action = during.find(name); action != during.end()) action->second();
    if (name == failing) return Unexpected{RemoteError(RemoteFailure::busy)};
    return {};
  }
};

// The result of a task whose effects never suspend, which has ended on return.
template <class T>
T finished(QCoro::Task<T> task) {
  std::optional<T> result;
  [](QCoro::Task<T> running, std::optional<T>& into) -> QCoro::Task<> { into.emplace(co_await running); }(
      std::move(task), result);
  EXPECT_TRUE(result.has_value());
  return std::move(*result);
}

}  // namespace tw::testing
