#include "remote/enrolment/flow/remote_external_enrollment_resolve.hpp"

#include <array>

#include "base/scope_exit.hpp"
#include "platform/runtime/crypto/secret_bytes.hpp"
#include "remote/enrolment/remote_external_enrollment_pairing.hpp"
#include "remote/protocol/remote_bytes.hpp"

namespace tw::RemoteExternalEnrollmentPairing {
namespace {

constexpr size_t kTokenBytes = 32;
constexpr std::array<std::string_view, 2> kPairReplyKeys{"ok", "deviceId"};

RemoteError refused(RemoteFailure failure) { return RemoteError(failure); }

// The checks around every suspension: quick, full, quick.
QCoro::Task<Expected<void, RemoteError>> settled(const ResolveEffects& effects) {
  if (auto cheap = effects.requireCheap(); !cheap) co_return cheap;
  if (auto full = co_await effects.current(); !full) co_return full;
  co_return effects.requireCheap();
}

// A new pin of the begin frame's capabilities, which must all be known.
Expected<RemotePin, RemoteError> newPin(const RemoteExternalEnrollmentProtocol::Begin& begin) {
  RemotePin pin{begin.card.signKey, begin.card.boxKey, {}, 1};
  for (const std::string& name : begin.caps) {
    const auto cap = remoteCapabilityFromRawValue(name);
    if (!cap) return Unexpected{refused(RemoteFailure::forbidden)};
    pin.caps.insert(*cap);
  }
  if (auto valid = pin.validate(); !valid) return Unexpected{valid.error()};
  return pin;
}

// Exactly {"ok": true, "deviceId": the pin's id}, with the literal true.
bool pairedAs(const RemoteJSON::Object& reply, const std::string& id) {
  const bool keys = reply.size() == kPairReplyKeys.size() && reply.contains("ok") && reply.contains("deviceId");
  if (!keys || RemoteJSON::boolean(reply, "ok") != true) return false;
  const auto& device = reply.at("deviceId");
  return device.is_string() && device.get_ref<const std::string&>() == id;
}

}  // namespace

QCoro::Task<Expected<RemotePin, RemoteError>> resolve(RemoteExternalEnrollmentProtocol::Begin begin,
                                                      std::vector<RemotePin> pins, ResolveEffects effects) {
  // 1, 2. A controller pinned already, with the keys and enough capabilities.
  if (auto fresh = co_await settled(effects); !fresh) co_return Unexpected{fresh.error()};
  auto kept = existing(pins, begin.card, begin.caps);
  if (!kept) co_return Unexpected{kept.error()};
  if (*kept) co_return std::move(**kept);

  // 3-5. A new pin, which the person approves.
  auto pin = newPin(begin);
  if (!pin) co_return Unexpected{pin.error()};
  if (auto approved = effects.approve(*pin); !approved) co_return Unexpected{approved.error()};
  if (auto fresh = co_await settled(effects); !fresh) co_return Unexpected{fresh.error()};

  // 6-8. A sign-in, whose token is wiped however the pairing ends.
  auto auth = co_await effects.authorize();
  if (!auth) co_return Unexpected{auth.error()};
  const ScopeExit wipeToken([&auth] { platform::crypto::wipeSecret(auth->token); });
  const auto signedIn = [&]() -> Expected<void, RemoteError> {
    if (!(effects.now() < auth->expiresAt)) return Unexpected{refused(RemoteFailure::expired)};
    return {};
  };
  if (auto fresh = co_await settled(effects); !fresh) co_return Unexpected{fresh.error()};
  {
    auto token = RemoteBytes::decode(auth->token, kTokenBytes);
    if (!token) co_return Unexpected{token.error()};
    platform::crypto::wipeSecret(*token);
  }
  if (auto live = signedIn(); !live) co_return Unexpected{live.error()};

  // 9-11. The relay pairs the controller's keys for the capabilities asked.
  RemoteJSON::Object body{{"controllerSignKey", pin->signKey}, {"controllerBoxKey", pin->boxKey}, {"caps", begin.caps}};
  auto reply = co_await effects.send("pair", std::move(body), auth->token);
  if (!reply) co_return Unexpected{reply.error()};
  if (auto fresh = co_await settled(effects); !fresh) co_return Unexpected{fresh.error()};
  if (auto live = signedIn(); !live) co_return Unexpected{live.error()};
  if (!pairedAs(*reply, pin->id())) co_return Unexpected{refused(RemoteFailure::protocolError)};
  if (auto live = signedIn(); !live) co_return Unexpected{live.error()};

  // 12-14. The pin stored.
  if (auto committed = co_await effects.commit(*pin); !committed) co_return Unexpected{committed.error()};
  if (auto fresh = co_await settled(effects); !fresh) co_return Unexpected{fresh.error()};
  if (auto live = signedIn(); !live) co_return Unexpected{live.error()};
  co_return std::move(*pin);
}

}  // namespace tw::RemoteExternalEnrollmentPairing
