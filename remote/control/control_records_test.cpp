#include <gtest/gtest.h>

#include <QByteArray>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "bundle/app_bundle.hpp"
#include "remote/control/control_environment.hpp"
#include "remote/control/control_publication_plan.hpp"
#include "remote/control/control_shared_grant.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

ControlWorkPublicationIdentity sampleWorkIdentity() {
  return {"hQq1c0m0cE2vYJ6yq3b2WmG8E3kq1r0a0QKx0vT2b3s",
          "0C6B3E1A-5D2F-4A8B-9C7E-1F2A3B4C5D6E",
          501,
          "session-1",
          100007,
          "7d3f5a2c-1b4e-4c6d-8e9f-0a1b2c3d4e5f",
          "Wq3m9VYb2k1GfQ0xP7tR4sL8nH6jD5cA2eB1zU0yX9w",
          "Lk8j7H6g5F4d3S2a1P0o9I8u7Y6t5R4e3W2q1Z0x9c8",
          "3f2504e0-4f89-41d3-9a0c-0305e82c3301",
          1452,
          60001,
          4294967295,
          1920,
          1080,
          "9A8B7C6D-5E4F-4A3B-8C2D-1E0F9A8B7C6D",
          {"11111111-2222-4333-8444-555555555555", "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"}};
}

ControlPublicationPlan samplePlan() {
  return {"setRotation",
          "rotate",
          "owner",
          {{"owner", "owner/11111111-2222-4333-8444-555555555555", "11111111-2222-4333-8444-555555555555", 2, 90},
           {"owner", "owner/AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE", "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE",
            std::nullopt, std::nullopt}},
          {},
          {"inventory", "layout", "size"},
          "n4bQgYhMfWWaL-qgxVrQFaO_TxsrC4Is0V1sFbDwCgg",
          {"11111111-2222-4333-8444-555555555555"},
          std::nullopt};
}

// Decoded and written again, a record gives the bytes it was read from:
// permits carry plans as canonical bytes that are checked after decoding.
template <class T>
T roundTrip(const T& value, std::string* written = nullptr) {
  const std::string text = json::encode(value);
  auto decoded = json::decode<T>(text);
  EXPECT_TRUE(decoded.hasValue()) << (decoded ? "" : decoded.error());
  EXPECT_EQ(json::encode(*decoded), text);
  if (written) *written = text;
  return *decoded;
}

TEST(ControlPublicationPlan, RoundTripsWithAndWithoutWork) {
  auto plan = samplePlan();
  std::string written;
  EXPECT_EQ(roundTrip(plan, &written), plan);
  EXPECT_EQ(written.find("\"work\""), std::string::npos);

  plan.action = "setAgentMode";
  plan.work = ControlWorkPublicationBinding{sampleWorkIdentity(), "1b4e28ba-2fa1-41d2-883f-0016d3cca427"};
  EXPECT_EQ(roundTrip(plan), plan);

  auto other = plan;
  other.work->identity.physicalDisplayUUIDs.pop_back();
  EXPECT_NE(other, plan);
}

TEST(ControlPublicationPlan, ExpectedSetsComeFromItsScreens) {
  const auto plan = samplePlan();
  EXPECT_EQ(plan.expectedDisplayUUIDs(),
            (std::set<std::string>{"11111111-2222-4333-8444-555555555555", "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"}));
  EXPECT_EQ(plan.expectedScreenIDs(), (std::set<std::string>{"owner/11111111-2222-4333-8444-555555555555",
                                                             "owner/AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"}));
  EXPECT_EQ(ControlPublicationPlan::geometryActions(),
            (std::set<std::string_view>{"setDisplay", "setRotation", "setAgentMode", "setLayout", "setTextSize",
                                        "setIndividualSize"}));
}

TEST(ControlPublicationScreen, UnknownNumberAndRotationAreLeftOut) {
  const ControlPublicationScreen screen{"owner", "owner/x", "x", std::nullopt, std::nullopt};
  std::string written;
  EXPECT_EQ(roundTrip(screen, &written), screen);
  EXPECT_EQ(written, R"({"ownerID":"owner","screenID":"owner/x","displayUUID":"x"})");
}

TEST(ControlWorkPublicationIdentity, EveryKeyIsRequired) {
  const auto full = sampleWorkIdentity().toJson();
  for (const auto& [key, value] : full.items()) {
    auto missing = full;
    missing.erase(key);
    EXPECT_FALSE(json::decodeValue<ControlWorkPublicationIdentity>(missing).hasValue()) << key;
  }
  auto wrongType = full;
  wrongType["width"] = "1920";
  EXPECT_FALSE(json::decodeValue<ControlWorkPublicationIdentity>(wrongType).hasValue());

  auto binding = ControlWorkPublicationBinding{sampleWorkIdentity(), "token"}.toJson();
  binding.erase("expectedAllocationToken");
  EXPECT_FALSE(json::decodeValue<ControlWorkPublicationBinding>(binding).hasValue());
}

TEST(ControlSharedGrant, LastFiveFieldsDefaultToNothing) {
  const ControlSharedGrant grant{"1:0:h:p", "generation", "/desk", "Home", {"setLayout"}, {"layout"}, {"layout"},
                                 {"owner/x"}, {"local"}};
  EXPECT_TRUE(grant.shortcutReadFields.empty());
  EXPECT_FALSE(grant.expiresAt);
  EXPECT_FALSE(grant.authorityRecordID);
  EXPECT_FALSE(grant.authorityRecordDigest);
  EXPECT_FALSE(grant.workIdentity);
}

TEST(ControlSharedGrant, GroupsOfActions) {
  EXPECT_EQ(ControlSharedGrant::group("setIndividualSize"), std::optional<std::string_view>("size"));
  EXPECT_EQ(ControlSharedGrant::group("displayNames"), std::optional<std::string_view>("names"));
  for (const char* none : {"setRotation", "status", "setDisplay", ""}) {
    EXPECT_EQ(ControlSharedGrant::group(none), std::nullopt) << none;
  }
  // Every writer writes a group a grant can name.
  for (const auto writer : ControlSharedGrant::writers()) {
    ASSERT_TRUE(ControlSharedGrant::group(writer)) << writer;
    EXPECT_TRUE(ControlSharedGrant::groups().contains(*ControlSharedGrant::group(writer)));
  }
  EXPECT_EQ(ControlSharedGrant::publicationGroups().size(), 5u);
  EXPECT_EQ(ControlSharedGrant::shortcutSwitches(),
            (std::set<std::string_view>{"local", "all", "focus", "arrows", "reset", "dismiss", "dismissControlEscape"}));
}

class ControlEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedHome_ = qgetenv("HOME");
    qputenv("HOME", home_.path().toUtf8());
  }
  void TearDown() override { qputenv("HOME", savedHome_); }

  fs::path home() const { return home_.path().toStdString(); }

  QTemporaryDir home_;
  QByteArray savedHome_;
};

TEST_F(ControlEnvironmentTest, ApplicationAndItsAgentMeetInOneFolder) {
  const auto app = testing::buildDirectory() / "Tarnwick.app";
  const auto agent = app / "Contents/Library/LoginItems/Tarnwick Background.app";
  const auto expected = home() / "Library/Application Support/Quorvane/remote-host/com.vesk.Quorvane";
  EXPECT_EQ(ControlEnvironment::directory(AppBundle::at(app)), expected);
  EXPECT_EQ(ControlEnvironment::directory(AppBundle::at(agent)), expected);
  EXPECT_TRUE(fs::is_directory(expected.parent_path().parent_path()));
  EXPECT_FALSE(fs::exists(expected.parent_path()));
}

TEST_F(ControlEnvironmentTest, NamesTheFolderByACheckedRootIdentifier) {
  const auto app = home() / "Tarnwick.app";
  fs::create_directories(app / "Contents");
  const auto write = [&](const std::string& identifier) {
    std::ofstream(app / "Contents/Info.plist", std::ios::trunc)
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" << identifier
        << "</string><key>CFBundleExecutable</key><string>Tarnwick</string>"
           "<key>QuorvaneBuildConfiguration</key><string>debug</string></dict></plist>";
  };
  write("com.vesk.Quorvane.debug");
  EXPECT_EQ(ControlEnvironment::directory(AppBundle::at(app)).filename(), "com.vesk.Quorvane.debug");
  // An identifier that would climb out of the folder names nothing of its own.
  write("com.vesk/../../x");
  EXPECT_EQ(ControlEnvironment::directory(AppBundle::at(app)).filename(), "com.vesk.Quorvane");
  fs::remove(app / "Contents/Info.plist");
  EXPECT_EQ(ControlEnvironment::directory(AppBundle::at(app)).filename(), "com.vesk.Quorvane");
}

}  // namespace
}  // namespace tw
