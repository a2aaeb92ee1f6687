#include "remote/protocol/remote_actor_proof.hpp"

#include <array>

#include "contracts/raw_value.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_json.hpp"

namespace tw {
namespace {

constexpr std::array<std::string_view, 9> kProofKeys{"type",      "kind",       "deviceId", "controllerEpoch",
                                                     "hostEpoch", "requestId",  "issuanceId", "caps",
                                                     "expiresAt"};

const std::string* text(const RemoteJSON::Object& members, std::string_view key) {
  const auto& value = members.find(key)->second;
  return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::string_view rawValue(RemoteActorProof::Kind kind) {
  return rawValue<RemoteActorProof::Kind>(remoteActorKindNames, kind);
}

std::optional<RemoteActorProof::Kind> remoteActorKindFromRawValue(std::string_view raw) {
  return fromRawValue<RemoteActorProof::Kind>(remoteActorKindNames, raw);
}

Expected<RemoteActorProof, RemoteError> RemoteActorProof::parse(std::string_view document, int64_t now) {
  // 1.
  auto members = RemoteJSON::object(document, kProofKeys, maximumBytes);
  if (!members) return Unexpected{members.error()};
  const auto malformed = Unexpected{RemoteError(RemoteFailure::protocolError)};
  // 2-5.
  const std::string* type = text(*members, "type");
  const std::string* device = text(*members, "deviceId");
  const std::string* controllerEpoch = text(*members, "controllerEpoch");
  const std::string* hostEpoch = text(*members, "hostEpoch");
  const std::string* request = text(*members, "requestId");
  const std::string* kindText = text(*members, "kind");
  if (!type || *type != "peer-actor" || !device || !controllerEpoch || !hostEpoch || !request ||
      !RemoteBytes::uuid(*request) || !kindText) {
    return malformed;
  }
  const auto kind = remoteActorKindFromRawValue(*kindText);
  if (!kind) return malformed;
  // 6. Already in ascending byte order, with no name twice.
  const auto& capsValue = members->at("caps");
  if (!capsValue.is_array() || capsValue.empty()) return malformed;
  const std::string* previous = nullptr;
  for (const auto& entry : capsValue) {
    if (!entry.is_string()) return malformed;
    const std::string& name = entry.get_ref<const std::string&>();
    if (previous && !(*previous < name)) return malformed;
    previous = &name;
  }
  // 7. From its digits, and in the future.
  const auto expiresAt = RemoteJSON::integer(document, "expiresAt");
  if (!expiresAt || *expiresAt <= now) return malformed;
  // 8.
  if (!RemoteBytes::decode(*device, 32) || !RemoteBytes::decode(*controllerEpoch, 16) ||
      !RemoteBytes::decode(*hostEpoch, 16)) {
    return malformed;
  }
  // 9.
  RemoteCapabilitySet caps;
  for (const auto& entry : capsValue) {
    const auto capability = remoteCapabilityFromRawValue(entry.get_ref<const std::string&>());
    if (!capability) return malformed;
    caps.insert(*capability);
  }
  // 10. An issuance for `a1` and none for `native`.
  const auto& issuance = members->at("issuanceId");
  std::optional<std::string> issuanceID;
  if (*kind == Kind::native) {
    if (!issuance.is_null()) return malformed;
  } else {
    if (!issuance.is_string() || !RemoteBytes::decode(issuance.get_ref<const std::string&>(), 32)) return malformed;
    issuanceID = issuance.get<std::string>();
  }
  return RemoteActorProof{*kind, *device, *controllerEpoch, *hostEpoch, *request, std::move(issuanceID),
                          std::move(caps), *expiresAt};
}

Expected<void, RemoteError> RemoteActorProof::require(const RemoteEnvelope& envelope, std::string_view hostID,
                                                      int64_t now) const {
  // The proof must not outlive the envelope's own lifetime; a sum that does
  // not fit is refused, not wrapped.
  int64_t envelopeEnd = 0;
  const bool fits = !__builtin_add_overflow(envelope.ts, envelope.ttl, &envelopeEnd);
  const bool covers = envelope.kind == "request" && envelope.host == hostID && envelope.to == hostID &&
                      envelope.from == deviceID && envelope.srcEpoch == controllerEpoch &&
                      envelope.dstEpoch == hostEpoch && envelope.id == requestID && caps.contains(envelope.cap) &&
                      now < expiresAt && fits && envelopeEnd >= expiresAt;
  if (!covers) return Unexpected{RemoteError(RemoteFailure::forbidden)};
  return {};
}

}  // namespace tw
