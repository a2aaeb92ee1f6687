#include "update/client/personal_update_client.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tw {
namespace {

const std::string kDigest = std::string(85, 'A') + "A==";  // 64 zero bytes

PersonalUpdateClient client() {
  PersonalUpdateConfiguration configuration;
  configuration.serviceURL = QUrl("https://personal.example");
  return {configuration, PersonalUpdateIdentity::fromRaw(std::vector<uint8_t>(32, 7)).value(),
          PersonalUpdateVersion::of(5).value()};
}

nlohmann::json validRelease() {
  return {{"version", "0.1.9"},
          {"size", 1000},
          {"sha512", kDigest},
          {"archiveRoot", "Quorvane.app"},
          {"releaseNotes", "새 기능\n고침"},
          {"url", "https://personal.example/v1/download?t=abc"}};
}

Expected<PersonalUpdateRelease, PersonalUpdateError> releaseWith(const char* key, nlohmann::json value) {
  auto release = validRelease();
  release[key] = std::move(value);
  return PersonalUpdateRelease::fromJson(release, client().config);
}

std::string korean(size_t syllables) {
  std::string text;
  for (size_t i = 0; i < syllables; ++i) text += "가";
  return text;
}

TEST(PersonalUpdateClientParseTest, AnEnrolmentAnswerIsReadStrictly) {
  const auto own = client();
  const std::string device = own.identity.deviceID();
  const auto enrolled = own.parse(R"({"schema":1.0,"deviceId":")" + device + R"(","status":"approved"})", 200, "enroll");
  ASSERT_TRUE(enrolled);
  EXPECT_EQ(enrolled.value(), PersonalUpdateReply{PersonalUpdateReply::Enrollment{"approved"}});
  EXPECT_TRUE(own.parse(R"({"schema":1,"deviceId":")" + device + R"(","status":"pending"})", 201, "enroll"));

  for (const std::string& body : std::vector<std::string>{
           R"({"schema":1,"deviceId":")" + device + R"(","status":"pending "})",
           R"({"schema":true,"deviceId":")" + device + R"(","status":"pending"})",
           R"({"schema":2,"deviceId":")" + device + R"(","status":"pending"})",
           R"({"schema":1,"deviceId":")" + device + R"(","status":"pending","extra":1})",
           R"({"schema":1,"status":"pending"})",
           std::string("[]"),
       }) {
    EXPECT_EQ(own.parse(body, 200, "enroll").error(), PersonalUpdateError::response) << body;
  }
  EXPECT_EQ(own.parse(R"({"schema":1,"deviceId":")" + device + R"(","status":"pending"})", 200, "download").error(),
            PersonalUpdateError::response);
  EXPECT_EQ(own.parse(R"({"schema":)", 200, "enroll").error(), PersonalUpdateError::network);
  EXPECT_EQ(own.parse(R"({"schema":1e999})", 200, "check").error(), PersonalUpdateError::network) << "past a double";
}

TEST(PersonalUpdateClientParseTest, ACheckAnswerNamesThisDeviceAndAReleaseOrNone) {
  const auto own = client();
  const std::string device = own.identity.deviceID();
  EXPECT_EQ(own.parse(R"({"schema":1,"deviceId":")" + device + R"(","release":null})", 200, "check").value(),
            PersonalUpdateReply{PersonalUpdateReply::Release{}});
  const nlohmann::json offered = {{"schema", 1}, {"deviceId", device}, {"release", validRelease()}};
  const auto release = own.parse(offered.dump(), 200, "check");
  ASSERT_TRUE(release);
  const auto& record = std::get<PersonalUpdateReply::Release>(release->value).release;
  ASSERT_TRUE(record);
  EXPECT_EQ(record->version.build, 9);
  EXPECT_EQ(record->notes, "새 기능\n고침");

  std::string upper = device;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(own.parse(R"({"schema":1,"deviceId":")" + upper + R"(","release":null})", 200, "check").error(),
            PersonalUpdateError::response);
  EXPECT_EQ(own.parse(R"({"schema":1,"deviceId":")" + device + R"(","release":[]})", 200, "check").error(),
            PersonalUpdateError::response);
}

TEST(PersonalUpdateClientParseTest, FailureAnswersAreReadByTheirCodeAlone) {
  const auto own = client();
  const std::pair<std::string, PersonalUpdateError> cases[] = {
      {R"({"code":"DEVICE_REVOKED"})", PersonalUpdateError::revoked},
      {R"({"code":"DEVICE_ACTIVATION_REQUIRED","message":"x"})", PersonalUpdateError::registration},
      {R"({"code":"DEVICE_APPROVAL_PENDING"})", PersonalUpdateError::pending},
      {R"({"code":"RELEASE_UNAVAILABLE"})", PersonalUpdateError::unavailable},
      {R"({"code":"SOMETHING_ELSE"})", PersonalUpdateError::network},
      {R"({"code":5})", PersonalUpdateError::network},
      {R"({})", PersonalUpdateError::network},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(own.parse(body, 403, "check").error(), expected) << body;
}

TEST(PersonalUpdateClientParseTest, TheBodyLimitIsExactlyOneHundredTwentyEightKiB) {
  const auto own = client();
  const std::string head = R"({"code":"DEVICE_REVOKED"})";
  const std::string fits = head + std::string(PersonalUpdateClient::replyMaximum - head.size(), ' ');
  EXPECT_EQ(own.parse(fits, 403, "check").error(), PersonalUpdateError::revoked);
  EXPECT_EQ(own.parse(fits + " ", 403, "check").error(), PersonalUpdateError::response);
}

TEST(PersonalUpdateReleaseTest, EveryBrokenRuleIsResponse) {
  ASSERT_TRUE(PersonalUpdateRelease::fromJson(validRelease(), client().config));
  EXPECT_TRUE(releaseWith("size", 2147483648));
  EXPECT_TRUE(releaseWith("size", 12.0));
  EXPECT_TRUE(releaseWith("releaseNotes", korean(20'000)));
  const std::pair<const char*, nlohmann::json> cases[] = {
      {"size", 0},
      {"size", 2147483649},
      {"size", 10.5},
      {"size", true},
      {"size", "1000"},
      {"sha512", std::string(84, 'A') + "=="},  // 63 bytes
      {"sha512", std::string(86, 'A')},         // without its fill
      {"sha512", std::string(85, 'A') + "B=="}, // not the canonical form
      {"releaseNotes", "a\tb"},
      {"releaseNotes", "a\rb"},
      {"releaseNotes", "a\x7f"},
      {"releaseNotes", korean(20'001)},
      {"archiveRoot", "Tarnwick.app"},
      {"url", "https://other.example/v1/download?t=abc"},
      {"url", "https://personal.example:443/v1/download?t=abc"},
      {"url", "https://personal.example/v1/download/?t=abc"},
      {"url", "https://personal.example/v1/download"},
      {"url", "https://personal.example/v1/download?t=abc#f"},
      {"url", "https://u@personal.example/v1/download?t=abc"},
      {"url", "http://personal.example/v1/download?t=abc"},
      {"url", "https://personal.example/v1/download?t=" + std::string(8'192, 'a')},
      {"version", "0.2.9"},
      {"version", 9},
  };
  for (const auto& [key, value] : cases) {
    EXPECT_EQ(releaseWith(key, value).error(), PersonalUpdateError::response) << key << " " << value.dump().substr(0, 80);
  }
  auto extra = validRelease();
  extra["channel"] = "personal";
  EXPECT_EQ(PersonalUpdateRelease::fromJson(extra, client().config).error(), PersonalUpdateError::response);
}

TEST(PersonalUpdateReleaseTest, TheSameArtifactIgnoresTheNotesAndTheAddress) {
  const auto release = PersonalUpdateRelease::fromJson(validRelease(), client().config).value();
  auto other = releaseWith("releaseNotes", "다른 설명").value();
  other.url = QUrl("https://personal.example/v1/download?t=fresh");
  EXPECT_TRUE(release.sameArtifact(other));
  EXPECT_FALSE(release.sameArtifact(releaseWith("size", 1001).value()));
  EXPECT_FALSE(release.sameArtifact(releaseWith("version", "0.1.10").value()));
}

}  // namespace
}  // namespace tw
