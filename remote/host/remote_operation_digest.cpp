#include "remote/host/remote_operation_digest.hpp"

#include <nlohmann/json.hpp>

#include "base/byte_span.hpp"
#include "platform/runtime/crypto/hkdf.hpp"
#include "platform/runtime/crypto/hmac.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "remote/protocol/remote_canonical_json.hpp"

namespace tw {
namespace {

constexpr std::string_view kSalt = "TWK-REMOTE/1";
constexpr std::string_view kOperationLabel = "private-mutation-operation-ledger-v2";
constexpr std::string_view kInputLabel = "private-input-operation-ledger";

// HMAC-SHA256 of `message` under HKDF-SHA256(signing scalar, salt, `label`):
// the key is derived anew for each digest and neither kept nor sent.
Expected<RemoteOperationDigest, RemoteError> keyedDigest(const RemoteIdentity& host, std::string_view label,
                                                         std::string_view message) {
  const platform::crypto::SecretBytes scalar = host.signing().scalar();
  auto key = platform::crypto::hkdfSha256(scalar.bytes(), byteSpan(kSalt), byteSpan(label), 32);
  if (!key) return Unexpected{RemoteError(key.error())};
  auto code = platform::crypto::hmacSha256(key->bytes(), byteSpan(message));
  if (!code) return Unexpected{RemoteError(code.error())};
  return *code;
}

std::string lines(std::initializer_list<std::string_view> fields, std::string_view canonical) {
  std::string out;
  for (const std::string_view field : fields) {
    out.append(field);
    out.push_back('\n');
  }
  out.append(canonical);
  return out;
}

}  // namespace

Expected<std::string, RemoteError> canonicalCommandDocument(const RemoteCommand& command) {
  const nlohmann::json document{{"action", command.action}, {"arguments", command.arguments}};
  return RemoteCanonicalJSON::encode(document, RemoteCanonicalJSON::Solidus::escaped);
}

Expected<RemoteOperationDigest, RemoteError> operationDigest(const RemoteIdentity& host, std::string_view peer,
                                                             std::string_view operationId, std::string_view canonical) {
  return keyedDigest(host, kOperationLabel, lines({host.id(), peer, operationId}, canonical));
}

Expected<RemoteOperationDigest, RemoteError> inputDigest(const RemoteIdentity& host, std::string_view peer,
                                                         std::string_view operationId, std::string_view canonical) {
  return keyedDigest(host, kInputLabel, lines({peer, operationId}, canonical));
}

Expected<RemoteOperationDigest, RemoteError> legacyOperationDigest(const RemoteIdentity& host, std::string_view action,
                                                                   std::string_view peer, std::string_view operationId,
                                                                   std::string_view canonical) {
  if (action == "key" || action == "text") return inputDigest(host, peer, operationId, canonical);
  return platform::crypto::sha256(canonical);
}

}  // namespace tw
