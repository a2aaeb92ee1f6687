#include "update/client/personal_update_identity.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>

#include "base/hexadecimal.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/crypto/base64.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/crypto/sha256.hpp"

namespace tw {

namespace {

std::span<const uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

Expected<PersonalUpdateIdentity, PersonalUpdateError> PersonalUpdateIdentity::generate() {
  auto key = platform::crypto::Ed25519PrivateKey::generate();
  if (!key) return Unexpected{PersonalUpdateError::identity};
  return PersonalUpdateIdentity(std::move(*key));
}

Expected<PersonalUpdateIdentity, PersonalUpdateError> PersonalUpdateIdentity::fromRaw(std::span<const uint8_t> raw) {
  auto key = platform::crypto::Ed25519PrivateKey::fromRaw(raw);
  if (!key) return Unexpected{PersonalUpdateError::identity};
  return PersonalUpdateIdentity(std::move(*key));
}

PersonalUpdateIdentity::PublicDER PersonalUpdateIdentity::publicDER() const {
  PublicDER der{};
  const auto raw = key_.publicRaw();
  std::copy(derHeader.begin(), derHeader.end(), der.begin());
  std::copy(raw.begin(), raw.end(), der.begin() + derHeader.size());
  return der;
}

std::string PersonalUpdateIdentity::deviceID() const {
  const auto der = publicDER();
  return Hexadecimal::encode(platform::crypto::sha256(std::span<const uint8_t>(der)));
}

std::string PersonalUpdateIdentity::verificationCode() const {
  const std::string digits = deviceID().substr(0, 16);
  std::string code;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && i % 4 == 0) code.push_back('-');
    code.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(digits[i]))));
  }
  return code;
}

Expected<std::string, PersonalUpdateError> PersonalUpdateIdentity::proof(
    std::string_view operation, const PersonalUpdateConfiguration& configuration,
    const PersonalUpdateVersion& version, int64_t timestamp, std::span<const uint8_t> nonce) const {
  if ((operation != "check" && operation != "enroll") || timestamp <= 0 || nonce.size() != 16) {
    return Unexpected{PersonalUpdateError::response};
  }
  const auto der = publicDER();
  const std::string publicKey = platform::crypto::base64Encode(der);
  const std::string nonceText = Hexadecimal::encode(nonce);
  const std::string versionText = version.string();
  // nlohmann's compact dump escapes only what JSON requires and never "/",
  // which is the form the service rebuilds. A text that is not UTF-8 (only
  // possible in a configuration made by hand) cannot be written.
  try {
    const std::string message =
        nlohmann::json::array({"stagewell-" + std::string(operation) + "-v1", configuration.app,
                               configuration.platform, publicKey, versionText, timestamp, nonceText})
            .dump();
    const auto signature = key_.sign(bytesOf(message));
    if (!signature) return Unexpected{PersonalUpdateError::identity};
    nlohmann::ordered_json body = {{"schema", 1},
                                   {"app", configuration.app},
                                   {"platform", configuration.platform},
                                   {"publicKey", publicKey},
                                   {"currentVersion", versionText},
                                   {"timestamp", timestamp},
                                   {"nonce", nonceText},
                                   {"signature", platform::crypto::base64Encode(*signature)}};
    return body.dump();
  } catch (const nlohmann::json::exception&) {
    return Unexpected{PersonalUpdateError::response};
  }
}

Expected<std::string, PersonalUpdateError> PersonalUpdateIdentity::proof(
    std::string_view operation, const PersonalUpdateConfiguration& configuration,
    const PersonalUpdateVersion& version) const {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(platform::Clock::system().wallNow());
  const auto nonce = platform::crypto::randomBytes(16);
  if (!nonce) return Unexpected{PersonalUpdateError::identity};
  return proof(operation, configuration, version, now.count(), *nonce);
}

}  // namespace tw
