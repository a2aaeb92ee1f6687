#include "remote/enrolment/flow/remote_external_enrollment_request.hpp"

#include <algorithm>
#include <array>

#include "base/byte_span.hpp"
#include "platform/runtime/crypto/aes_gcm.hpp"
#include "platform/runtime/crypto/hkdf.hpp"
#include "platform/runtime/crypto/key_agreement.hpp"
#include "platform/runtime/crypto/secret_bytes.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_frame_keys.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_protocol.hpp"
#include "remote/protocol/remote_actor_proof.hpp"
#include "remote/protocol/remote_bytes.hpp"

namespace tw::RemoteExternalEnrollmentProtocol {
namespace {

constexpr std::array<std::string_view, 2> kResponseKeys{"credential", "expiresAt"};
constexpr size_t kResponseMaximum = 256;
constexpr size_t kCredentialBytes = 32;
constexpr size_t kSealKeyBytes = 32;

// An array of texts, as received; nothing for any other value.
std::optional<std::vector<std::string>> texts(const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& entry : value) {
    if (!entry.is_string()) return std::nullopt;
    out.push_back(entry.get<std::string>());
  }
  return out;
}

// A P-256 key-agreement key of a base64url text of 65 bytes in the
// uncompressed form.
Expected<platform::crypto::P256PublicKey, RemoteError> recipientKey(std::string_view text) {
  const auto bytes = RemoteBytes::decode(text, keyBytes);
  if (!bytes) return Unexpected{bytes.error()};
  if ((*bytes)[0] != uncompressedPoint) return Unexpected{RemoteError(RemoteFailure::forbidden)};
  auto key = platform::crypto::P256PublicKey::fromX963(*bytes);
  if (!key) return Unexpected{RemoteError(key.error())};
  return std::move(*key);
}

// Whether the delegate response is exactly what the request was granted: its
// two keys, its expiry, and an "a1." credential of 32 bytes. The parsed copy
// of the credential is wiped before it is released.
Expected<void, RemoteError> checkResponse(std::string_view response, int64_t expiresAt) {
  auto members = object(response, kResponseKeys, kResponseMaximum);
  if (!members) return Unexpected{members.error()};
  auto& credential = members->at("credential");
  bool wellFormed = false;
  if (credential.is_string()) {
    auto& text = credential.get_ref<std::string&>();
    if (std::string_view(text).starts_with(remoteCredentialPrefix)) {
      auto bytes = RemoteBytes::decode(std::string_view(text).substr(remoteCredentialPrefix.size()), kCredentialBytes);
      wellFormed = bytes.hasValue();
      if (bytes) platform::crypto::wipeSecret(*bytes);
    }
    platform::crypto::wipeSecret(text);
  }
  const auto expiry = RemoteJSON::integer(response, "expiresAt");
  if (!expiry || *expiry < 1 || *expiry != expiresAt || !wellFormed) {
    return Unexpected{RemoteError(RemoteFailure::protocolError)};
  }
  return {};
}

}  // namespace

Expected<std::string, RemoteError> Request::transcript() const {
  auto challengeHash = challenge.hash();
  if (!challengeHash) return Unexpected{challengeHash.error()};
  return canonical({domain, "request", *challengeHash, clientNonce, recipientPub, scope.caps(), scope.tools(),
                    scope.actions(), expiresAt});
}

Expected<std::string, RemoteError> Request::hash() const {
  auto bytes = transcript();
  if (!bytes) return Unexpected{bytes.error()};
  return RemoteExternalEnrollmentProtocol::hash(*bytes);
}

Expected<void, RemoteError> Request::requireLive(int64_t now) const {
  if (!(now < expiresAt && expiresAt <= now + scope.maximumLifetime())) return Unexpected{RemoteError(RemoteFailure::expired)};
  return {};
}

Expected<std::string, RemoteError> Request::seal(std::span<const uint8_t> delegateResponse,
                                                 const platform::crypto::P256PrivateKey& agreement,
                                                 std::optional<std::span<const uint8_t>> iv) const {
  const std::string_view response(reinterpret_cast<const char*>(delegateResponse.data()), delegateResponse.size());
  // 1-3. The response itself.
  if (auto checked = checkResponse(response, expiresAt); !checked) return Unexpected{checked.error()};
  // 4. Only the key of the challenge's host seals.
  if (RemoteBytes::encode(agreement.publicX963()) != challenge.host.boxKey()) {
    return Unexpected{RemoteError(RemoteFailure::forbidden)};
  }
  // 5-7. The box key: the agreed secret, salted with the request transcript's
  // digest under the seal's label.
  auto bound = transcript();
  if (!bound) return Unexpected{bound.error()};
  auto recipient = recipientKey(recipientPub);
  if (!recipient) return Unexpected{recipient.error()};
  auto shared = platform::crypto::p256SharedSecret(agreement, *recipient);
  if (!shared) return Unexpected{RemoteError(shared.error())};
  const auto salt = platform::crypto::sha256(*bound);
  const std::string info = std::string(domain) + "/seal";
  auto key = platform::crypto::hkdfSha256(shared->bytes(), salt, byteSpan(info), kSealKeyBytes);
  if (!key) return Unexpected{RemoteError(key.error())};
  // 8, 9. The nonce, and the cipher with the transcript as additional data.
  platform::crypto::AesGcmNonce nonce{};
  if (iv) {
    if (iv->size() != nonce.size()) return Unexpected{RemoteError(RemoteFailure::protocolError)};
    std::copy(iv->begin(), iv->end(), nonce.begin());
  }
  auto sealed = iv ? platform::crypto::aesGcmSeal(*key, nonce, delegateResponse, byteSpan(*bound))
                   : platform::crypto::aesGcmSeal(*key, delegateResponse, byteSpan(*bound));
  if (!sealed) return Unexpected{RemoteError(sealed.error())};
  // 10. The frame.
  const std::span<const uint8_t> box(sealed->ciphertextAndTag);
  const size_t cipherBytes = box.size() - platform::crypto::aesGcmTagSize;
  return writeFrame({{"v", 1},
                     {"phase", "sealed"},
                     {"requestHash", RemoteExternalEnrollmentProtocol::hash(*bound)},
                     {"iv", RemoteBytes::encode(sealed->nonce)},
                     {"ciphertext", RemoteBytes::encode(box.first(cipherBytes))},
                     {"tag", RemoteBytes::encode(box.subspan(cipherBytes))}});
}

Expected<Request, RemoteError> parseRequest(std::string_view bytes, const Challenge& challenge, int64_t now) {
  // 1, 2. The form, and the challenge it answers.
  auto members = object(bytes, requestKeys, maximum);
  if (!members) return Unexpected{members.error()};
  const auto& m = *members;
  auto challengeHash = challenge.hash();
  if (!challengeHash) return Unexpected{challengeHash.error()};
  auto caps = texts(m.at("caps"));
  auto tools = texts(m.at("tools"));
  auto actions = texts(m.at("actions"));
  if (RemoteJSON::integer(bytes, "v") != 1 || !textEquals(m.at("phase"), "request") ||
      !textEquals(m.at("challengeHash"), *challengeHash) || !m.at("clientNonce").is_string() ||
      !m.at("recipientPub").is_string() || !m.at("sig").is_string() || !caps || !tools || !actions) {
    return Unexpected{RemoteError(RemoteFailure::protocolError)};
  }
  const std::string& clientNonce = m.at("clientNonce").get_ref<const std::string&>();
  const std::string& recipientPub = m.at("recipientPub").get_ref<const std::string&>();
  const std::string& sig = m.at("sig").get_ref<const std::string&>();
  // 3, 4. Still within the challenge, and a recipient key of its own.
  if (!(now < challenge.expiresAt)) return Unexpected{RemoteError(RemoteFailure::expired)};
  if (auto apart = distinct(challenge.host, challenge.controller, recipientPub); !apart) {
    return Unexpected{apart.error()};
  }
  // 5. The nonce and the recipient key.
  if (!RemoteBytes::decode(clientNonce, nonceBytes)) return Unexpected{RemoteError(RemoteFailure::protocolError)};
  if (auto key = recipientKey(recipientPub); !key) return Unexpected{key.error()};
  // 6, 7. The scope, and the credential's expiry within its lifetime.
  auto scope = Scope::make(std::move(*caps), std::move(*tools), std::move(*actions));
  if (!scope) return Unexpected{scope.error()};
  const auto expiresAt = RemoteJSON::integer(bytes, "delegateExp");
  if (!expiresAt || *expiresAt < 1) return Unexpected{RemoteError(RemoteFailure::protocolError)};
  Request request{challenge, clientNonce, recipientPub, std::move(*scope), *expiresAt, sig};
  if (auto live = request.requireLive(now); !live) return Unexpected{live.error()};
  // 8. The controller's signature.
  const auto signature = RemoteBytes::decode(sig, signatureBytes);
  if (!signature) return Unexpected{signature.error()};
  auto transcript = request.transcript();
  if (!transcript) return Unexpected{transcript.error()};
  if (auto signed_ = requireSignedBy(challenge.controller, *transcript, *signature); !signed_) {
    return Unexpected{signed_.error()};
  }
  return request;
}

}  // namespace tw::RemoteExternalEnrollmentProtocol
