#include "update/client/public_update_release.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tw {
namespace {

const std::string kSha256(64, 'a');

nlohmann::ordered_json validDocument() {
  return {{"schema", 1},
          {"release",
           {{"version", "1.2.3"},
            {"build", 42},
            {"architecture", "arm64"},
            {"minimumSystemVersion", "14.2"},
            {"size", 1000},
            {"url", PublicUpdateRelease::origin() + "/releases/direct/" + kSha256 + "/Quorvane.zip"},
            {"sha256", kSha256},
            {"sha512", std::string(128, 'b')}}}};
}

Expected<PublicUpdateRelease, PublicUpdateReleaseFailure> readWith(const char* key, nlohmann::ordered_json value) {
  auto document = validDocument();
  document["release"][key] = std::move(value);
  return PublicUpdateRelease::fromData(document.dump());
}

bool isResponse(const Expected<PublicUpdateRelease, PublicUpdateReleaseFailure>& read) {
  return !read && std::holds_alternative<PublicUpdateError>(read.error()) &&
         std::get<PublicUpdateError>(read.error()) == PublicUpdateError::response;
}

TEST(PublicUpdateReleaseTest, AValidDocumentGivesTheRecord) {
  const auto release = PublicUpdateRelease::fromData(validDocument().dump());
  ASSERT_TRUE(release);
  EXPECT_EQ(release->version, "1.2.3");
  EXPECT_EQ(release->build, 42);
  EXPECT_EQ(release->minimumSystemVersion, "14.2");
  EXPECT_EQ(release->size, 1000);
  EXPECT_EQ(release->url.toString().toStdString(),
            PublicUpdateRelease::origin() + "/releases/direct/" + kSha256 + "/Quorvane.zip");
  EXPECT_EQ(release->sha256, kSha256);
  EXPECT_EQ(PublicUpdateRelease::origin(), "https://updates.example");
}

TEST(PublicUpdateReleaseTest, EveryBrokenRuleOfTheRecordIsResponse) {
  const std::string derived = PublicUpdateRelease::origin() + "/releases/direct/" + kSha256 + "/Quorvane.zip";
  const std::pair<const char*, nlohmann::ordered_json> cases[] = {
      {"build", 0},
      {"build", "42"},
      {"build", 4.5},
      {"size", 26214401},
      {"size", 0},
      {"sha256", "A" + std::string(63, 'a')},
      {"sha256", std::string(63, 'a')},
      {"sha512", std::string(127, 'b') + "B"},
      {"url", derived + "/"},
      {"url", "https://elsewhere.example/releases/direct/" + kSha256 + "/Quorvane.zip"},
      {"version", "1.2"},
      {"version", "1.02.3"},
      {"version", 123},
      {"minimumSystemVersion", "0.9"},
      {"minimumSystemVersion", "14"},
      {"architecture", "x86_64"},
  };
  for (const auto& [key, value] : cases) EXPECT_TRUE(isResponse(readWith(key, value))) << key << " " << value.dump();

  auto schemaTrue = validDocument();
  schemaTrue["schema"] = true;
  EXPECT_TRUE(isResponse(PublicUpdateRelease::fromData(schemaTrue.dump())));
  auto releaseText = validDocument();
  releaseText["release"] = "x";
  EXPECT_TRUE(isResponse(PublicUpdateRelease::fromData(releaseText.dump())));
}

TEST(PublicUpdateReleaseTest, BoundsThatPassAndWhatTheStrictReaderRefuses) {
  EXPECT_TRUE(readWith("size", 26214400));
  EXPECT_TRUE(readWith("minimumSystemVersion", "14.2.1"));

  auto extraInRelease = validDocument();
  extraInRelease["release"]["notes"] = "x";
  auto extraOutside = validDocument();
  extraOutside["signature"] = "x";
  auto missing = validDocument();
  missing["release"].erase("sha512");
  for (const auto& document : {extraInRelease, extraOutside, missing}) {
    const auto read = PublicUpdateRelease::fromData(document.dump());
    ASSERT_FALSE(read);
    EXPECT_TRUE(std::holds_alternative<RemoteError>(read.error())) << document.dump();
  }
  const auto large = PublicUpdateRelease::fromData(std::string(16'385, ' ') + validDocument().dump());
  ASSERT_FALSE(large);
  EXPECT_TRUE(std::holds_alternative<RemoteError>(large.error()));
}

TEST(PublicUpdateReleaseTest, ComponentsReadOnlyCanonicalNumbersOfTheAllowedCount) {
  EXPECT_EQ(PublicUpdateRelease::components("0.10.2147483647", {3}).value(), (std::vector<int64_t>{0, 10, 2147483647}));
  for (const char* text : {"1..2", "1.2", "01.2.3", "1.2.3.4", "1.2.2147483648", "1.-2.3", "1.+2.3", "",
                           "1.2.000000000000000000000000000003"}) {
    EXPECT_EQ(PublicUpdateRelease::components(text, {3}).error(), PublicUpdateError::response) << text;
  }
}

TEST(PublicUpdateReleaseTest, SupportsComparesTheSystemWithTheMinimumAndTheArchitecture) {
  auto release = PublicUpdateRelease::fromData(validDocument().dump()).value();
  const std::pair<SystemVersion, bool> cases[] = {
      {{14, 2, 0}, true}, {{15, 0, 0}, true}, {{14, 1, 9}, false}, {{14, 2, 1}, true}, {{13, 9, 9}, false},
  };
  for (const auto& [os, supported] : cases) EXPECT_EQ(release.supports(os).value(), supported) << os[0] << os[1] << os[2];
  EXPECT_FALSE(release.supports({15, 0, 0}, "x86_64").value());
  release.minimumSystemVersion = "15.1.3";
  EXPECT_FALSE(release.supports({15, 1, 2}).value());
  EXPECT_TRUE(release.supports({15, 1, 3}).value());
}

TEST(PublicUpdateReleaseTest, TheDigestTravelsAsPaddedBase64) {
  PublicUpdateRelease release;
  release.sha512 = std::string(128, '0');
  EXPECT_EQ(release.sha512Base64(), std::string(86, 'A') + "==");
  release.sha512 = std::string(128, 'f');
  EXPECT_EQ(release.sha512Base64(), std::string(85, '/') + "w==");
}

}  // namespace
}  // namespace tw
