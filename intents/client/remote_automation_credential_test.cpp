#include "intents/client/remote_automation_credential.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tw::RemoteAutomationIntentClient {
namespace {

TEST(RemoteAutomationCredential, LocationFollowsTheNormalizedBundleIdentifier) {
  const std::string production = "/h/Library/Application Support/Quorvane/Automation/credential.json";
  const std::string beta = "/h/Library/Application Support/Quorvane/Automation-1057294bf272f17d/credential.json";
  struct Case {
    std::optional<std::string> identifier;
    std::string path;
  };
  const Case cases[] = {
      {std::nullopt, production},
      {"com.vesk.Quorvane", production},
      {"com.vesk.Quorvane.background", production},
      {"com.vesk.Quorvane.beta", beta},
      {"com.vesk.Quorvane.beta.background", beta},
      // Only one suffix goes: the doubled one hashes "com.vesk.Quorvane.background".
      {"com.vesk.Quorvane.background.background",
       "/h/Library/Application Support/Quorvane/Automation-648deb73922d618d/credential.json"},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(credentialURL(row.identifier, "/h"), row.path) << row.identifier.value_or("(none)");
  }
  EXPECT_FALSE(std::filesystem::exists("/h"));
}

}  // namespace
}  // namespace tw::RemoteAutomationIntentClient
