#include "update/client/personal_update_configuration.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "base/json_coding.hpp"

namespace tw {
namespace {

json::Json validResource() {
  return {{"schema", 1},           {"channel", "personal"},      {"serviceURL", "https://u.example"},
          {"app", "tarnwick"},     {"platform", "darwin-arm64"}, {"archiveRoot", "Quorvane.app"}};
}

class PersonalUpdateConfigurationTest : public ::testing::Test {
 protected:
  std::filesystem::path bundle() const { return dir_.path().toStdString() + "/Tarnwick.app"; }
  void writeResource(const std::string& text) const {
    const auto path = bundle() / PersonalUpdateConfiguration::resourcePath;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  Expected<PersonalUpdateConfiguration, PersonalUpdateLoadFailure> loadWith(const char* key, json::Json value) const {
    auto resource = validResource();
    resource[key] = std::move(value);
    writeResource(resource.dump());
    return PersonalUpdateConfiguration::load(bundle());
  }
  static bool isRuleFailure(const Expected<PersonalUpdateConfiguration, PersonalUpdateLoadFailure>& loaded) {
    return !loaded && std::holds_alternative<PersonalUpdateError>(loaded.error()) &&
           std::get<PersonalUpdateError>(loaded.error()) == PersonalUpdateError::configuration;
  }

  QTemporaryDir dir_;
};

TEST_F(PersonalUpdateConfigurationTest, AcceptsAnHttpsOriginWithAnEmptyOrRootPath) {
  for (const char* url : {"https://u.example", "https://u.example/", "https://u.example:8443"}) {
    const auto loaded = loadWith("serviceURL", url);
    ASSERT_TRUE(loaded) << url;
    EXPECT_EQ(loaded->serviceURL.toString().toStdString(), url);
    EXPECT_EQ(loaded->archiveRoot, "Quorvane.app");
  }
}

TEST_F(PersonalUpdateConfigurationTest, RefusesEveryBrokenRuleAsConfiguration) {
  const std::pair<const char*, json::Json> cases[] = {
      {"serviceURL", "https://u.example/x"},  {"serviceURL", "http://u.example"},
      {"serviceURL", "https://u.example/?a=1"}, {"serviceURL", "https://u.example/#f"},
      {"serviceURL", "https://u.example/#"},  {"serviceURL", "https://a:b@u.example"},
      {"serviceURL", "https://a@u.example"},
      {"schema", 2},                          {"channel", "public"},
      {"archiveRoot", "Tarnwick.app"},        {"app", "quorvane"},
      {"platform", "darwin-x86_64"},
  };
  for (const auto& [key, value] : cases) {
    EXPECT_TRUE(isRuleFailure(loadWith(key, value))) << key << " " << value.dump();
  }
}

TEST_F(PersonalUpdateConfigurationTest, AMissingResourceIsConfigurationAndABadDocumentADecodingFailure) {
  EXPECT_TRUE(isRuleFailure(PersonalUpdateConfiguration::load(bundle())));

  const auto decodingMessage = [this](const std::string& text) {
    writeResource(text);
    const auto loaded = PersonalUpdateConfiguration::load(bundle());
    EXPECT_FALSE(loaded) << text;
    if (loaded || !std::holds_alternative<QuorvaneError>(loaded.error())) return std::string();
    return std::get<QuorvaneError>(loaded.error()).message;
  };
  auto missing = validResource();
  missing.erase("platform");
  EXPECT_NE(decodingMessage(missing.dump()).find("platform"), std::string::npos);
  auto wrongType = validResource();
  wrongType["schema"] = "1";
  EXPECT_NE(decodingMessage(wrongType.dump()).find("schema"), std::string::npos);
  EXPECT_FALSE(decodingMessage("{").empty());
  EXPECT_FALSE(decodingMessage("[]").empty());

  auto extra = validResource();
  extra["notes"] = "ignored";
  writeResource(extra.dump());
  EXPECT_TRUE(PersonalUpdateConfiguration::load(bundle()));
}

TEST(PersonalUpdateConfigurationEnabledTest, OnlyAPersonalDistributionOutsideTheBackgroundAgent) {
  const auto bundleWith = [](std::map<std::string, AppBundle::InfoValue> info) {
    return AppBundle{"/Applications/Tarnwick.app", std::move(info)};
  };
  EXPECT_TRUE(PersonalUpdateConfiguration::enabled(bundleWith({{"QuorvaneDistribution", std::string("personal")}})));
  EXPECT_FALSE(PersonalUpdateConfiguration::enabled(
      bundleWith({{"QuorvaneDistribution", std::string("personal")}, {"QuorvaneBackgroundController", true}})));
  EXPECT_FALSE(PersonalUpdateConfiguration::enabled(bundleWith({})));
  EXPECT_FALSE(PersonalUpdateConfiguration::enabled(bundleWith({{"QuorvaneDistribution", std::string("public")}})));
  EXPECT_FALSE(PersonalUpdateConfiguration::enabled(bundleWith({{"QuorvaneDistribution", true}})));
}

}  // namespace
}  // namespace tw
