#include "remote/relay/remote_host_credential.hpp"

#include <array>
#include <string_view>

#include "remote/protocol/remote_bytes.hpp"
#include "remote/relay/remote_whole_number.hpp"

namespace tw {
namespace {

constexpr std::string_view kSecretPrefix = "h1.";
constexpr size_t kSecretLength = 46;
// What a host's clock may lag behind the relay's when it checks a lifetime.
constexpr int64_t kClockAllowance = 35;

bool withinCredentialBound(int64_t value) { return value >= 1 && value <= RemoteHostCredential::bound; }

}  // namespace

Expected<void, RemoteError> RemoteHostCredential::validate() const {
  const bool valid = secret.size() == kSecretLength && secret.starts_with(kSecretPrefix) &&
                     withinCredentialBound(generation) && withinCredentialBound(expiresAt) &&
                     RemoteBytes::decode(std::string_view(secret).substr(kSecretPrefix.size()), 32);
  if (!valid) return Unexpected{RemoteError(RemoteFailure::protocolError)};
  return {};
}

Expected<void, RemoteError> RemoteHostCredential::requireLive(int64_t now) const {
  if (auto valid = validate(); !valid) return valid;
  if (now >= expiresAt) return Unexpected{RemoteError(RemoteFailure::expired)};
  return {};
}

Expected<RemoteHostCredential, RemoteError> RemoteHostCredential::enrollment(const RemoteJSON::Object& reply,
                                                                             int64_t now) {
  const auto malformed = Unexpected{RemoteError(RemoteFailure::protocolError)};
  // 1.
  if (reply.size() != 3 || !reply.contains("credential") || !reply.contains("generation") ||
      !reply.contains("expiresAt")) {
    return malformed;
  }
  // 2.
  const auto& credential = reply.at("credential");
  const auto generation = remoteWholeNumber(reply.at("generation"));
  const auto expiresAt = remoteWholeNumber(reply.at("expiresAt"));
  if (!credential.is_string() || !generation || !expiresAt) return malformed;
  // 3.
  RemoteHostCredential issued{credential.get<std::string>(), *generation, *expiresAt};
  if (!issued.validate()) return malformed;
  // 4.
  if (now >= issued.expiresAt) return Unexpected{RemoteError(RemoteFailure::expired)};
  // 5. Both values are within the bound here, so the sum cannot overflow.
  if (issued.expiresAt > now + maximumLifetime + kClockAllowance) return malformed;
  return issued;
}

RemoteHostCredential RemoteHostCredential::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "secret"), json::required<int64_t>(j, "generation"),
          json::required<int64_t>(j, "expiresAt")};
}

json::Json RemoteHostCredential::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "secret", secret);
  json::put(j, "generation", generation);
  json::put(j, "expiresAt", expiresAt);
  return j;
}

}  // namespace tw
