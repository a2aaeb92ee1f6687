#include "remote/automation/remote_automation_issuance_id.hpp"

#include <algorithm>

#include "base/byte_span.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "remote/protocol/remote_actor_proof.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_canonical_json.hpp"

namespace tw::RemoteAutomationGrantContract {
namespace {

constexpr std::string_view kIssuanceDomain = "twk-shared-actor-v1";
constexpr int64_t kLargestReplyExpiry = 9'007'199'254'740'991;  // 2^53 - 1

RemoteError invalidIdentifier() { return failure("invalidRequest"); }

}  // namespace

Expected<std::array<uint8_t, 32>, RemoteError> canonical32(std::string_view text) {
  // The strict decoder refuses padding, other alphabets and spare bits, so
  // the text re-encodes to itself whenever it decodes.
  if (text.size() != 43) return Unexpected{invalidIdentifier()};
  const auto bytes = RemoteBytes::decode(text, 32);
  if (!bytes) return Unexpected{invalidIdentifier()};
  std::array<uint8_t, 32> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

Expected<std::string, RemoteError> issuanceID(std::string_view hostID, CredentialDigest credentialDigest) {
  if (!canonical32(hostID) || !canonical32(credentialDigest.text)) return Unexpected{invalidIdentifier()};
  const auto written = RemoteCanonicalJSON::encode(
      nlohmann::json::array({kIssuanceDomain, hostID, credentialDigest.text}), RemoteCanonicalJSON::Solidus::plain);
  if (!written) return Unexpected{written.error()};
  const auto digest = platform::crypto::sha256(*written);
  return RemoteBytes::encode(digest);
}

Expected<std::string, RemoteError> issuanceID(std::string_view hostID, Credential credential) {
  const std::string_view text = credential.text;
  if (!text.starts_with(remoteCredentialPrefix) || !canonical32(text.substr(remoteCredentialPrefix.size()))) {
    return Unexpected{invalidIdentifier()};
  }
  const std::string digest = RemoteBytes::encode(platform::crypto::sha256(text));
  return issuanceID(hostID, CredentialDigest{digest});
}

Expected<std::string, RemoteError> delegateIssuanceID(const RemoteJSON::Object& reply, const Request& request,
                                                      std::string_view hostID, int64_t now) {
  // 1-3. Exactly the credential and the request's own expiry.
  if (reply.size() != 2 || !reply.contains("credential") || !reply.contains("expiresAt")) {
    return Unexpected{invalidIdentifier()};
  }
  const auto& credential = reply.at("credential");
  if (!credential.is_string()) return Unexpected{invalidIdentifier()};
  const auto expiresAt = wholeNumber(reply.at("expiresAt"));
  if (!expiresAt || *expiresAt <= 0 || *expiresAt > kLargestReplyExpiry || *expiresAt != request.expiresAt()) {
    return Unexpected{invalidIdentifier()};
  }
  // 4. Still ahead.
  if (!(now < request.expiresAt())) return Unexpected{invalidIdentifier()};
  // 5.
  return issuanceID(hostID, Credential{credential.get_ref<const std::string&>()});
}

}  // namespace tw::RemoteAutomationGrantContract
