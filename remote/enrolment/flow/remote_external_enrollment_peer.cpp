#include "remote/enrolment/flow/remote_external_enrollment_peer.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "base/byte_span.hpp"
#include "platform/runtime/crypto/ecdsa.hpp"
#include "platform/runtime/crypto/p256_key.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_protocol.hpp"
#include "remote/protocol/remote_bytes.hpp"

namespace tw::RemoteExternalEnrollmentProtocol {
namespace {

const nlohmann::json* textMember(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? &*found : nullptr;
}

}  // namespace

Expected<Peer, RemoteError> Peer::make(std::string id, std::string signKey, std::string boxKey) {
  const auto sign = RemoteBytes::decode(signKey, keyBytes);
  if (!sign) return Unexpected{sign.error()};
  const auto box = RemoteBytes::decode(boxKey, keyBytes);
  if (!box) return Unexpected{box.error()};
  if ((*sign)[0] != uncompressedPoint || (*box)[0] != uncompressedPoint || signKey == boxKey ||
      id != RemoteBytes::id(*sign)) {
    return Unexpected{RemoteError(RemoteFailure::forbidden)};
  }
  for (const auto* bytes : {&*sign, &*box}) {
    if (auto point = platform::crypto::P256PublicKey::fromX963(*bytes); !point) {
      return Unexpected{RemoteError(point.error())};
    }
  }
  return Peer(std::move(id), std::move(signKey), std::move(boxKey));
}

Expected<Peer, RemoteError> Peer::fromObject(const nlohmann::json& value) {
  if (!value.is_object() || value.size() != 3) return Unexpected{RemoteError(RemoteFailure::protocolError)};
  const auto* id = textMember(value, "id");
  const auto* signKey = textMember(value, "signKey");
  const auto* boxKey = textMember(value, "boxKey");
  if (!id || !signKey || !boxKey) return Unexpected{RemoteError(RemoteFailure::protocolError)};
  return make(id->get<std::string>(), signKey->get<std::string>(), boxKey->get<std::string>());
}

Expected<Peer, RemoteError> Peer::of(const RemoteIdentity& identity) {
  return make(identity.id(), identity.signKey(), identity.boxKey());
}

Expected<Peer, RemoteError> Peer::of(const RemotePin& pin) { return make(pin.id(), pin.signKey, pin.boxKey); }

nlohmann::json Peer::object() const { return {{"id", id_}, {"signKey", signKey_}, {"boxKey", boxKey_}}; }

Expected<void, RemoteError> distinct(const Peer& a, const Peer& b, std::optional<std::string_view> recipient) {
  const std::set<std::string_view> keys{a.signKey(), a.boxKey(), b.signKey(), b.boxKey()};
  if (a.id() == b.id() || keys.size() != 4 || (recipient && keys.contains(*recipient))) {
    return Unexpected{RemoteError(RemoteFailure::forbidden)};
  }
  return {};
}

Expected<void, RemoteError> requireSignedBy(const Peer& signer, std::string_view message,
                                            std::span<const uint8_t> signature) {
  platform::crypto::EcdsaSignature raw{};
  if (signature.size() != raw.size()) return Unexpected{RemoteError(RemoteFailure::protocolError)};
  std::copy(signature.begin(), signature.end(), raw.begin());
  const auto bytes = RemoteBytes::decode(signer.signKey(), keyBytes);
  if (!bytes) return Unexpected{bytes.error()};
  auto key = platform::crypto::P256PublicKey::fromX963(*bytes);
  if (!key) return Unexpected{RemoteError(key.error())};
  const auto verified = platform::crypto::ecdsaVerify(*key, byteSpan(message), raw);
  if (!verified) return Unexpected{RemoteError(verified.error())};
  if (!*verified) return Unexpected{RemoteError(RemoteFailure::forbidden)};
  return {};
}

Expected<std::string, RemoteError> fingerprint(const Peer& peer) {
  const auto sign = RemoteBytes::decode(peer.signKey(), keyBytes);
  const auto box = RemoteBytes::decode(peer.boxKey(), keyBytes);
  if (!sign || !box) return Unexpected{RemoteError(RemoteFailure::protocolError)};
  std::array<uint8_t, 2 * keyBytes> both{};
  std::copy(sign->begin(), sign->end(), both.begin());
  std::copy(box->begin(), box->end(), both.begin() + keyBytes);
  return RemoteBytes::id(both);
}

}  // namespace tw::RemoteExternalEnrollmentProtocol
