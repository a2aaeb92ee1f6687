#include "remote/relay/remote_host_credential.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "remote/protocol/remote_json.hpp"
#include "remote/relay/testing_remote_configuration.hpp"

namespace tw {
namespace {

using testing::hostSecretOf;

constexpr int64_t kCredentialNow = 1'700'000'000;
constexpr int64_t kCredentialBound = 9'007'199'254'739'999;

std::optional<RemoteFailure> credentialFailureOf(const Expected<void, RemoteError>& result) {
  if (result) return std::nullopt;
  return result.error().failure().value_or(RemoteFailure::indeterminate);
}

TEST(RemoteHostCredential, ValidateChecksSecretGenerationAndExpiry) {
  const std::string good = hostSecretOf(0x42);
  ASSERT_EQ(good.size(), 46u);
  struct Case {
    const char* name;
    RemoteHostCredential credential;
    bool valid;
  };
  const Case cases[] = {
      {"good", {good, 1, kCredentialNow}, true},
      {"45 characters", {good.substr(0, 45), 1, kCredentialNow}, false},
      {"47 characters", {good + "A", 1, kCredentialNow}, false},
      {"prefix h2.", {"h2." + good.substr(3), 1, kCredentialNow}, false},
      {"no base64url after the prefix", {"h1." + std::string(43, '+'), 1, kCredentialNow}, false},
      {"generation 0", {good, 0, kCredentialNow}, false},
      {"generation at the bound", {good, kCredentialBound, kCredentialNow}, true},
      {"generation past the bound", {good, kCredentialBound + 1, kCredentialNow}, false},
      {"expiry 0", {good, 1, 0}, false},
      {"expiry past the bound", {good, 1, kCredentialBound + 1}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(credentialFailureOf(c.credential.validate()),
              c.valid ? std::nullopt : std::optional(RemoteFailure::protocolError))
        << c.name;
  }
}

TEST(RemoteHostCredential, LiveUntilTheSecondOfItsExpiry) {
  const RemoteHostCredential credential{hostSecretOf(1), 3, kCredentialNow};
  EXPECT_EQ(credentialFailureOf(credential.requireLive(kCredentialNow - 1)), std::nullopt);
  EXPECT_EQ(credentialFailureOf(credential.requireLive(kCredentialNow)), RemoteFailure::expired);
  // A malformed credential is malformed before it is expired.
  EXPECT_EQ(credentialFailureOf(RemoteHostCredential{"h1.short", 3, kCredentialNow}.requireLive(kCredentialNow + 1)),
            RemoteFailure::protocolError);
}

TEST(RemoteHostCredential, EnrollmentReplies) {
  const std::string secret = hostSecretOf(7);
  const auto reply = [&](const std::string& generation, const std::string& expiresAt, const std::string& extra = "") {
    return "{\"credential\":\"" + secret + "\",\"generation\":" + generation + ",\"expiresAt\":" + expiresAt + extra +
           "}";
  };
  const std::string lifetime = std::to_string(kCredentialNow + 7'776'035);
  struct Case {
    const char* name;
    std::string document;
    std::optional<RemoteFailure> failure;
  };
  const Case cases[] = {
      {"whole number", reply("5", lifetime), std::nullopt},
      {"whole number spelled 5.0", reply("5.0", lifetime), std::nullopt},
      {"fraction", reply("5.5", lifetime), RemoteFailure::protocolError},
      {"boolean", reply("true", lifetime), RemoteFailure::protocolError},
      {"text", reply("\"5\"", lifetime), RemoteFailure::protocolError},
      {"extra key", reply("5", lifetime, ",\"x\":1"), RemoteFailure::protocolError},
      {"missing key", "{\"credential\":\"" + secret + "\",\"generation\":5}", RemoteFailure::protocolError},
      {"generation 0", reply("0", lifetime), RemoteFailure::protocolError},
      {"expires now", reply("5", std::to_string(kCredentialNow)), RemoteFailure::expired},
      {"90 days and 35 seconds", reply("5", lifetime), std::nullopt},
      {"one second longer", reply("5", std::to_string(kCredentialNow + 7'776'036)), RemoteFailure::protocolError},
  };
  for (const auto& c : cases) {
    const auto object = RemoteJSON::object(c.document);
    ASSERT_TRUE(object) << c.name;
    const auto credential = RemoteHostCredential::enrollment(*object, kCredentialNow);
    if (!c.failure) {
      ASSERT_TRUE(credential) << c.name << ": " << credential.error();
      EXPECT_EQ(*credential, (RemoteHostCredential{secret, 5, credential->expiresAt})) << c.name;
    } else {
      ASSERT_FALSE(credential) << c.name;
      EXPECT_EQ(credential.error(), *c.failure) << c.name;
    }
  }
}

TEST(RemoteHostCredential, JsonHasExactlyItsThreeKeysAndDoesNotValidate) {
  const RemoteHostCredential broken{"not a secret", 0, -4};
  const auto j = broken.toJson();
  EXPECT_EQ(j.dump(), R"({"secret":"not a secret","generation":0,"expiresAt":-4})");
  EXPECT_EQ(RemoteHostCredential::fromJson(j), broken);
  EXPECT_THROW(RemoteHostCredential::fromJson(json::Json::parse(R"({"secret":"s","generation":1})")),
               json::DecodeError);
}

}  // namespace
}  // namespace tw
