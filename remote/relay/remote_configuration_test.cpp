#include "remote/relay/remote_configuration.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "remote/relay/testing_remote_configuration.hpp"
#include "remote/relay/testing_remote_deployment.hpp"

namespace tw {
namespace {

using testing::configurationOf;
using testing::identityOf;
using testing::pinOf;

constexpr int64_t kPendingBound = 9'007'199'254'739'999;
const RemoteCapabilitySet kConfigurationCaps{RemoteCapability::statusRead};

std::string configurationText(const platform::crypto::SecretBytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A record's validation in one word: "ok", a failure code, or the kind of
// another error.
std::string configurationVerdict(const RemoteConfiguration& c) {
  const auto valid = c.validate();
  if (valid) return "ok";
  if (const auto failure = valid.error().failure()) return std::string(rawValue(*failure));
  if (const auto deployment = valid.error().deploymentFailure()) return std::string(rawValue(*deployment));
  return valid.error().cryptoError() ? "crypto" : valid.error().description();
}

TEST(RemoteConfiguration, ValidateTable) {
  const ScopedRemoteDeployment production(std::string("https://relay.example"));
  struct Case {
    const char* name;
    std::function<void(RemoteConfiguration&)> change;
    const char* expected;
  };
  const auto pinWith = [](uint8_t sign, uint8_t box) {
    return RemotePin{identityOf(sign, 1).signKey(), identityOf(1, box).boxKey(), kConfigurationCaps, std::nullopt};
  };
  const Case cases[] = {
      {"the base record", [](auto&) {}, "ok"},
      {"origin in other letter case", [](auto& c) { c.origin = "https://Relay.example"; }, "reconnectionRequired"},
      {"origin with a trailing /", [](auto& c) { c.origin = "https://relay.example/"; }, "reconnectionRequired"},
      {"revision in upper case", [](auto& c) { c.revision = "6BA7B810-9DAD-41D1-80B4-00C04FD430C8"; }, "protocolError"},
      {"revision of version 1", [](auto& c) { c.revision = "6ba7b810-9dad-11d1-80b4-00c04fd430c8"; }, "protocolError"},
      {"token with a space", [](auto& c) { c.nativeToken = "abc def"; }, "protocolError"},
      {"token with a tab", [](auto& c) { c.nativeToken = "abc\tdef"; }, "protocolError"},
      {"token with a non-ASCII letter", [](auto& c) { c.nativeToken = "abc\xC3\xA9"; }, "protocolError"},
      {"token of 4,096 visible bytes", [](auto& c) { c.nativeToken = std::string(4096, '~'); }, "ok"},
      {"token of 4,097 visible bytes", [](auto& c) { c.nativeToken = std::string(4097, '!'); }, "protocolError"},
      {"malformed credential", [](auto& c) { c.hostCredential = testing::hostCredentialOf(0, 100); }, "protocolError"},
      {"enabled with a 15-byte token",
       [](auto& c) {
         c.enabled = true;
         c.nativeToken = "0123456789abcde";
       },
       "authenticationRequired"},
      {"enabled with a 16-byte token",
       [](auto& c) {
         c.enabled = true;
         c.nativeToken = "0123456789abcdef";
       },
       "ok"},
      {"enabled with a credential",
       [](auto& c) {
         c.enabled = true;
         c.hostCredential = testing::hostCredentialOf(3, 100);
       },
       "ok"},
      {"pending disable 0", [](auto& c) { c.pendingHostDisable = 0; }, "protocolError"},
      {"pending disable at the bound", [](auto& c) { c.pendingHostDisable = kPendingBound; }, "ok"},
      {"pending disable past the bound", [](auto& c) { c.pendingHostDisable = kPendingBound + 1; }, "protocolError"},
      {"pending disable while enabled",
       [](auto& c) {
         c.enabled = true;
         c.nativeToken = "0123456789abcdef";
         c.pendingHostDisable = 6;
       },
       "protocolError"},
      {"enrolment base 5 with disable 6",
       [](auto& c) {
         c.pendingEnrollmentBase = 5;
         c.pendingHostDisable = 6;
       },
       "ok"},
      {"enrolment base 5 with disable 7",
       [](auto& c) {
         c.pendingEnrollmentBase = 5;
         c.pendingHostDisable = 7;
       },
       "protocolError"},
      {"enrolment base without disable", [](auto& c) { c.pendingEnrollmentBase = 5; }, "protocolError"},
      {"sign-in needed with nothing pending", [](auto& c) { c.disableNeedsLogin = true; }, "protocolError"},
      {"sign-in not needed with nothing pending", [](auto& c) { c.disableNeedsLogin = false; }, "ok"},
      {"sign-in needed for a pending disable",
       [](auto& c) {
         c.disableNeedsLogin = true;
         c.pendingHostDisable = 2;
       },
       "ok"},
      {"no private key", [](auto& c) { c.agreementPrivate = RemoteKeyBytes(); }, "crypto"},
      {"one key for both", [](auto& c) { c.agreementPrivate = RemoteKeyBytes(testing::smallScalar(5)); }, "conflict"},
      {"a pin of this Mac's own signing key", [](auto& c) { c.pins = {pinOf(identityOf(5, 9), kConfigurationCaps)}; },
       "conflict"},
      {"two pins of one signing key",
       [&](auto& c) {
         c.pins = {pinWith(7, 8), pinWith(7, 9)};
       },
       "conflict"},
      {"two pins of different keys",
       [&](auto& c) {
         c.pins = {pinWith(7, 8), pinWith(9, 8)};
       },
       "ok"},
      {"a pin without caps", [](auto& c) { c.pins = {pinOf(identityOf(7, 8), {})}; }, "forbidden"},
  };
  for (const auto& c : cases) {
    auto record = configurationOf(5, 6);
    c.change(record);
    EXPECT_EQ(configurationVerdict(record), c.expected) << c.name;
  }
}

TEST(RemoteConfiguration, AMalformedConfiguredOriginFailsEveryRecord) {
  // The deployment matches the record's origin exactly, so only the form of
  // the origin itself can refuse it.
  struct Case {
    const char* origin;
    const char* expected;
  };
  const Case cases[] = {
      {"https://relay.example/", "ok"},
      {"https://relay.example/v1", "protocolError"},
      {"https://relay.example:443", "protocolError"},
      {"https://relay.example?x=1", "protocolError"},
      {"https://user@relay.example", "protocolError"},
      {"http://relay.example", "protocolError"},
      {"https://relay.example#top", "protocolError"},
      {"https://", "protocolError"},
  };
  for (const auto& c : cases) {
    const ScopedRemoteDeployment configured(
        RemoteDeployment::Setting{c.origin, "https://account.example", c.origin, "https://preview.relay.example"});
    EXPECT_EQ(configurationVerdict(configurationOf(5, 6, c.origin)), c.expected) << c.origin;
  }
}

TEST(RemoteConfiguration, JsonHasTheElevenFieldsInOrderWithStandardBase64Keys) {
  auto record = configurationOf(5, 6);
  EXPECT_EQ(configurationText(record.encode().value()),
            R"({"origin":"https://relay.example","nativeToken":"",)"
            R"("signingPrivate":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAU=",)"
            R"("agreementPrivate":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAY=",)"
            R"("pins":[],"enabled":false,"revision":"6ba7b810-9dad-41d1-80b4-00c04fd430c8"})");

  record.pins = {pinOf(identityOf(7, 8), kConfigurationCaps)};
  record.hostCredential = testing::hostCredentialOf(6, 1'800'000'000);
  record.pendingHostDisable = 6;
  record.pendingEnrollmentBase = 5;
  record.disableNeedsLogin = false;
  const auto full = nlohmann::ordered_json::parse(configurationText(record.encode().value()));
  std::vector<std::string> keys;
  for (const auto& [key, value] : full.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"origin", "nativeToken", "signingPrivate", "agreementPrivate", "pins",
                                            "enabled", "revision", "hostCredential", "pendingHostDisable",
                                            "pendingEnrollmentBase", "disableNeedsLogin"}));
}

TEST(RemoteConfiguration, EncodingAndDecodingGiveAnEqualRecord) {
  // Generated keys use the whole alphabet, "+" and "/" included, over enough rounds.
  for (int round = 0; round < 8; ++round) {
    const auto identity = RemoteIdentity::generate().value();
    RemoteConfiguration record;
    record.origin = "https://relay.example";
    record.nativeToken = "tok\"en\\";
    record.signingPrivate = RemoteKeyBytes(identity.signing().scalar());
    record.agreementPrivate = RemoteKeyBytes(identity.agreement().scalar());
    record.pins = {pinOf(identityOf(7, 8), kConfigurationCaps)};
    record.pins[0].controlVersion = 1;
    record.enabled = true;
    record.hostCredential = testing::hostCredentialOf(4, 1'800'000'000);
    record.pendingHostDisable = 9;
    record.pendingEnrollmentBase = 8;
    record.disableNeedsLogin = true;
    const auto decoded = RemoteConfiguration::decode(configurationText(record.encode().value()));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_TRUE(*decoded == record) << round;
    // A copy owns its own bytes and stays equal.
    const RemoteConfiguration copy = *decoded;
    EXPECT_TRUE(copy == record);
    EXPECT_NE(copy.signingPrivate.bytes().data(), decoded->signingPrivate.bytes().data());
  }
}

TEST(RemoteConfiguration, DecodingRequiresThePlainFieldsAndNeverValidates) {
  const std::string key5 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAU=";
  const auto document = [&](const std::string& signing, const std::string& tail) {
    return R"({"origin":"http://elsewhere","nativeToken":"","signingPrivate":")" + signing +
           R"(","agreementPrivate":")" + key5 + R"(","pins":[],"enabled":true)" + tail + "}";
  };
  const std::string revision = R"(,"revision":"not a uuid")";

  // Malformed and unvalidated, but decoded as it stands; unknown members are ignored.
  const auto decoded = RemoteConfiguration::decode(document(key5, revision + R"(,"extra":{"a":1})"));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->origin, "http://elsewhere");
  EXPECT_EQ(decoded->revision, "not a uuid");
  EXPECT_FALSE(decoded->hostCredential);
  EXPECT_FALSE(decoded->validate());

  struct Case {
    const char* name;
    std::string document;
  };
  const Case refused[] = {
      {"no revision", document(key5, "")},
      {"key without padding", document(key5.substr(0, 43), revision)},
      {"key in the URL alphabet", document("-" + key5.substr(1), revision)},
      {"padding inside the key", document("AAAA=AAA", revision)},
      {"key as a number", R"({"origin":"o","nativeToken":"","signingPrivate":5,"agreementPrivate":")" + key5 +
                              R"(","pins":[],"enabled":true,"revision":"r"})"},
      {"enabled as a number", R"({"origin":"o","nativeToken":"","signingPrivate":")" + key5 +
                                  R"(","agreementPrivate":")" + key5 + R"(","pins":[],"enabled":1,"revision":"r"})"},
      {"pending disable as text", document(key5, revision + R"(,"pendingHostDisable":"6")")},
      {"duplicate member", document(key5, revision + revision)},
  };
  for (const auto& c : refused) EXPECT_FALSE(RemoteConfiguration::decode(c.document)) << c.name;
}

}  // namespace
}  // namespace tw
