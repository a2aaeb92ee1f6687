#include "remote/automation/remote_issuer_node_request.hpp"

#include <algorithm>
#include <array>

#include "base/byte_span.hpp"
#include "base/scope_exit.hpp"
#include "platform/runtime/crypto/aes_gcm.hpp"
#include "platform/runtime/crypto/ecdsa.hpp"
#include "platform/runtime/crypto/hkdf.hpp"
#include "platform/runtime/crypto/key_agreement.hpp"
#include "platform/runtime/crypto/secret_bytes.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "remote/automation/remote_issuer_node_json.hpp"
#include "remote/protocol/remote_actor_proof.hpp"
#include "remote/protocol/remote_bytes.hpp"

namespace tw::RemoteIssuerNodeChannel {
namespace {

using Failed = Unexpected<RemoteError>;

constexpr std::array<std::string_view, 11> kRequestKeys{
    "v",           "phase",       "origin",    "hostId", "deviceId", "caps", "expiresAt", "clientNonce",
    "issuerNonce", "recipientPublicKey", "sig"};
constexpr std::array<std::string_view, 2> kPlaintextKeys{"credential", "expiresAt"};
constexpr size_t kIdBytes = 32;
constexpr size_t kKeyBytes = 65;
constexpr size_t kSignatureBytes = 64;
constexpr size_t kSealKeyBytes = 32;
constexpr std::string_view kSealLabel = "TWK-ISSUER-NODE/1/seal";

template <size_t N>
bool exactKeys(const RemoteJSON::Object& object, const std::array<std::string_view, N>& keys) {
  return object.size() == N &&
         std::all_of(keys.begin(), keys.end(), [&](std::string_view key) { return object.contains(key); });
}

// The text of member `key`; nothing when it is no string.
const std::string* text(const RemoteJSON::Object& object, std::string_view key) {
  const auto& value = object.find(key)->second;
  return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
}

// A 65-byte X9.63 P-256 point; "protocol" for another size, the key's own
// error for a point off the curve.
Expected<platform::crypto::P256PublicKey, RemoteError> publicKey(std::string_view text) {
  const auto bytes = decode(text, kKeyBytes);
  if (!bytes) return Failed{bytes.error()};
  auto key = platform::crypto::P256PublicKey::fromX963(*bytes);
  if (!key) return Failed{RemoteError(key.error())};
  return std::move(*key);
}

}  // namespace

Expected<Request, RemoteError> Request::init(std::string_view line, std::string_view clientNonce,
                                             std::string_view issuerNonce, int64_t now) {
  // 1-3. A strict object of the eleven members, "v" the bare 1.
  const auto object = JSON::object(line);
  if (!object) return Failed{object.error()};
  if (!exactKeys(*object, kRequestKeys)) return Failed{failure("protocol")};
  const auto version = JSON::integer(line, "v");
  if (!version || *version != 1) return Failed{failure("protocol")};
  // 4-7. The types, the phase, sorted caps and the conversation's nonces.
  const std::string* phase = text(*object, "phase");
  const std::string* origin = text(*object, "origin");
  const std::string* hostID = text(*object, "hostId");
  const std::string* deviceID = text(*object, "deviceId");
  const std::string* client = text(*object, "clientNonce");
  const std::string* issuer = text(*object, "issuerNonce");
  const std::string* recipient = text(*object, "recipientPublicKey");
  const std::string* signature = text(*object, "sig");
  if (!phase || !origin || !hostID || !deviceID || !client || !issuer || !recipient || !signature) {
    return Failed{failure("protocol")};
  }
  if (*phase != "request" || *client != clientNonce || *issuer != issuerNonce) return Failed{failure("protocol")};
  const auto& caps = object->at("caps");
  if (!caps.is_array() ||
      !std::all_of(caps.begin(), caps.end(), [](const nlohmann::json& cap) { return cap.is_string(); }) ||
      !std::is_sorted(caps.begin(), caps.end())) {
    return Failed{failure("protocol")};
  }
  // 8-10. Every byte value of its size; the recipient a point of the curve.
  for (const std::string* id : {hostID, deviceID, client, issuer}) {
    if (auto decoded = decode(*id, kIdBytes); !decoded) return Failed{decoded.error()};
  }
  if (auto key = publicKey(*recipient); !key) return Failed{key.error()};
  if (auto decoded = decode(*signature, kSignatureBytes); !decoded) return Failed{decoded.error()};
  // 11, 12. The expiry, and the grant as the contract takes it.
  const auto expiresAt = JSON::integer(line, "expiresAt");
  if (!expiresAt) return Failed{expiresAt.error()};
  const nlohmann::json grant{{"deviceId", *deviceID}, {"caps", caps}, {"expiresAt", *expiresAt}};
  auto value = RemoteAutomationGrantContract::Request::init(grant.get<RemoteJSON::Object>(), now);
  if (!value) return Failed{value.error()};
  // 13. The transcript, in its fixed order whatever the line's.
  const auto transcript = compact(nlohmann::json::array(
      {domain, "request", *origin, *hostID, *deviceID, caps, *expiresAt, *client, *issuer, *recipient}));
  if (!transcript) return Failed{transcript.error()};
  // 14.
  Request request(std::move(*value));
  request.origin_ = *origin;
  request.hostID_ = *hostID;
  request.clientNonce_ = *client;
  request.issuerNonce_ = *issuer;
  request.recipientPublicKey_ = *recipient;
  request.signature_ = *signature;
  request.transcript_ = *transcript;
  return request;
}

Expected<void, RemoteError> Request::authenticate(std::string_view origin, std::string_view hostID,
                                                  std::string_view controllerSignKey) const {
  // 1. The texts exactly as configured: no trailing "/" forgiven.
  if (origin != origin_ || hostID != hostID_) return Failed{failure("forbidden")};
  // 2, 3. The signing key, and the device id it stands for.
  const auto key = publicKey(controllerSignKey);
  if (!key) return Failed{key.error()};
  if (RemoteBytes::id(key->x963()) != value_.deviceID()) return Failed{failure("forbidden")};
  // 4, 5. The signature over the transcript.
  const auto bytes = decode(signature_, kSignatureBytes);
  if (!bytes) return Failed{bytes.error()};
  platform::crypto::EcdsaSignature raw{};
  std::copy(bytes->begin(), bytes->end(), raw.begin());
  const auto verified = platform::crypto::ecdsaVerify(*key, byteSpan(transcript_), raw);
  if (!verified) return Failed{RemoteError(verified.error())};
  if (!*verified) return Failed{failure("forbidden")};
  return {};
}

Expected<std::string, RemoteError> Request::seal(std::span<const uint8_t> plaintext,
                                                 const platform::crypto::P256PrivateKey& agreement) const {
  const std::string_view document(reinterpret_cast<const char*>(plaintext.data()), plaintext.size());
  // 1-4. Exactly the relay's reply for this request. The parsed copy of the
  // credential is wiped once checked.
  auto object = JSON::object(document);
  if (!object) return Failed{object.error()};
  const ScopeExit wipe([&] {
    for (auto& [name, value] : *object) {
      if (value.is_string()) platform::crypto::wipeSecret(value.get_ref<std::string&>());
    }
  });
  if (!exactKeys(*object, kPlaintextKeys)) return Failed{failure("protocol")};
  const std::string* credential = text(*object, "credential");
  if (!credential || !credential->starts_with(remoteCredentialPrefix)) return Failed{failure("protocol")};
  const auto expiresAt = JSON::integer(document, "expiresAt");
  if (!expiresAt || *expiresAt != value_.expiresAt()) return Failed{failure("protocol")};
  {
    auto body = decode(std::string_view(*credential).substr(remoteCredentialPrefix.size()), kIdBytes);
    if (!body) return Failed{body.error()};
    platform::crypto::wipeSecret(*body);
  }
  // 5-7. The sealing key, from the agreed secret.
  const auto recipient = publicKey(recipientPublicKey_);
  if (!recipient) return Failed{recipient.error()};
  const auto secret = platform::crypto::p256SharedSecret(agreement, *recipient);
  if (!secret) return Failed{RemoteError(secret.error())};
  const auto salt = platform::crypto::sha256(transcript_);
  const auto key = platform::crypto::hkdfSha256(secret->bytes(), salt, byteSpan(kSealLabel), kSealKeyBytes);
  if (!key) return Failed{RemoteError(key.error())};
  // 8. The bytes as handed in, bound to the transcript.
  const auto sealed = platform::crypto::aesGcmSeal(*key, plaintext, byteSpan(transcript_));
  if (!sealed) return Failed{RemoteError(sealed.error())};
  const std::span<const uint8_t> box = sealed->ciphertextAndTag;
  const size_t cipherBytes = box.size() - platform::crypto::aesGcmTagSize;
  // 9.
  return compact(nlohmann::json{{"v", 1},
                                {"phase", "sealed"},
                                {"requestHash", encode(salt)},
                                {"iv", encode(sealed->nonce)},
                                {"ciphertext", encode(box.first(cipherBytes))},
                                {"tag", encode(box.subspan(cipherBytes))}});
}

}  // namespace tw::RemoteIssuerNodeChannel
