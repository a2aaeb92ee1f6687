#include "remote/automation/remote_automation_issuance_id.hpp"
#include "remote/automation/testing_remote_automation.hpp"

#include <gtest/gtest.h>

namespace tw::RemoteAutomationGrantContract {
namespace {

constexpr int64_t kIssuanceNow = testing::automationNow;
constexpr std::string_view kHost = "BQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQU";
constexpr std::string_view kCredential = "a1.BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc";


Request request(int64_t expiresAt) {
  const nlohmann::json body{{"deviceId", std::string(43, 'A')}, {"caps", nlohmann::json::array({"status.read"})}, {"expiresAt", expiresAt}};
  return Request::init(body.get<RemoteJSON::Object>(), kIssuanceNow).value();
}

TEST(RemoteAutomationIssuanceID, DerivesTheIdFromTheWholeCredentialText) {
  const auto fromCredential = issuanceID(kHost, Credential{kCredential});
  ASSERT_TRUE(fromCredential) << fromCredential.error();
  EXPECT_EQ(*fromCredential, "EwtdXPJdFZtLi9V-E8EDtv2I-SOYyohxKhv_sm7BazA");
  const auto fromDigest = issuanceID(kHost, CredentialDigest{"Ltb4RSI52Z5eBFOgNbAJnSkIPuYPxqy3IZbEtUIRysA"});
  ASSERT_TRUE(fromDigest) << fromDigest.error();
  EXPECT_EQ(*fromDigest, *fromCredential);
}

TEST(RemoteAutomationIssuanceID, RefusesTextsThatAreNotCanonical) {
  const std::string spareBits = std::string(kHost.substr(0, 42)) + "V";
  const std::string withoutPrefix(kCredential.substr(3));
  const std::pair<const char*, Expected<std::string, RemoteError>> cases[] = {
      {"a credential without its prefix", issuanceID(kHost, Credential{withoutPrefix})},
      {"a credential of another prefix", issuanceID(kHost, Credential{"a2." + withoutPrefix})},
      {"a credential body of 31 bytes", issuanceID(kHost, Credential{"a1." + std::string(42, 'A')})},
      {"a host id with spare bits", issuanceID(spareBits, Credential{kCredential})},
      {"a host id with padding", issuanceID(std::string(kHost) + "=", Credential{kCredential})},
      {"a digest with spare bits", issuanceID(kHost, CredentialDigest{spareBits})},
      {"a digest in standard base64", issuanceID(kHost, CredentialDigest{std::string(42, 'A') + "+"})},
  };
  for (const auto& [name, result] : cases) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(result);
    EXPECT_EQ(testing::automationCode(result.error()), "invalidRequest");
  }
  EXPECT_FALSE(canonical32(spareBits));
  EXPECT_TRUE(canonical32(kHost));
}

TEST(RemoteAutomationIssuanceID, TakesOnlyAReplyOfTheRequestsOwnExpiry) {
  const Request asked = request(kIssuanceNow + 600);
  const auto reply = [](nlohmann::json expiresAt) {
    return nlohmann::json{{"credential", kCredential}, {"expiresAt", std::move(expiresAt)}}.get<RemoteJSON::Object>();
  };
  const auto accepted = delegateIssuanceID(reply(kIssuanceNow + 600), asked, kHost, kIssuanceNow);
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(*accepted, "EwtdXPJdFZtLi9V-E8EDtv2I-SOYyohxKhv_sm7BazA");

  auto third = reply(kIssuanceNow + 600);
  third["note"] = "x";
  auto notText = reply(kIssuanceNow + 600);
  notText["credential"] = 1;
  const std::pair<const char*, Expected<std::string, RemoteError>> cases[] = {
      {"a third key", delegateIssuanceID(third, asked, kHost, kIssuanceNow)},
      {"a credential that is no text", delegateIssuanceID(notText, asked, kHost, kIssuanceNow)},
      {"one second early", delegateIssuanceID(reply(kIssuanceNow + 599), asked, kHost, kIssuanceNow)},
      {"one second late", delegateIssuanceID(reply(kIssuanceNow + 601), asked, kHost, kIssuanceNow)},
      {"1.5", delegateIssuanceID(reply(1.5), asked, kHost, kIssuanceNow)},
      {"true", delegateIssuanceID(reply(true), asked, kHost, kIssuanceNow)},
      {"the request expired", delegateIssuanceID(reply(kIssuanceNow + 600), asked, kHost, kIssuanceNow + 600)},
  };
  for (const auto& [name, result] : cases) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(result);
    EXPECT_EQ(testing::automationCode(result.error()), "invalidRequest");
  }
}

}  // namespace
}  // namespace tw::RemoteAutomationGrantContract
