#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "remote/control/control_work_publication_binding.hpp"
#include "remote/control/control_work_publication_identity.hpp"
#include "remote/control/remote_work_display_configuration.hpp"
#include "remote/control/testing_work_identity.hpp"

namespace tw {
namespace {

constexpr const char* kWorkConfigurationUuid = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

ControlWorkPublicationIdentity passingIdentity() { return testing::validWorkIdentity(); }

std::string uuidNumber(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

TEST(RemoteWorkDisplayConfiguration, HardwareIdentityComesFromTheIdentityAlone) {
  const RemoteWorkDisplayHardwareIdentity expected{5527371, 372649814, 1669837775};
  EXPECT_EQ((RemoteWorkDisplayConfiguration{kWorkConfigurationUuid}.hardwareIdentity()), expected);
  EXPECT_EQ((RemoteWorkDisplayConfiguration{"3F2504E0-4F89-41D3-9A0C-0305E82C3301"}.hardwareIdentity()), expected);
  EXPECT_EQ((RemoteWorkDisplayConfiguration{kWorkConfigurationUuid, 3840, 2160}.hardwareIdentity()), expected);
  EXPECT_NE((RemoteWorkDisplayConfiguration{uuidNumber(1)}.hardwareIdentity()), expected);
}

TEST(RemoteWorkDisplayConfiguration, ValidSizesIncludeBothBounds) {
  struct Case {
    uint32_t width, height;
    bool valid;
  };
  const Case cases[] = {{640, 480, true},   {3840, 2160, true}, {1920, 1080, true}, {639, 1080, false},
                        {3841, 1080, false}, {1920, 479, false}, {1920, 2161, false}};
  for (const auto& c : cases)
    EXPECT_EQ((RemoteWorkDisplayConfiguration{kWorkConfigurationUuid, c.width, c.height}.valid()), c.valid)
        << c.width << " x " << c.height;
  const RemoteWorkDisplayConfiguration byDefault{kWorkConfigurationUuid};
  EXPECT_TRUE(byDefault.valid());
  EXPECT_EQ(byDefault.width, 1920u);
  EXPECT_EQ(byDefault.height, 1080u);
  EXPECT_FALSE(byDefault.expectedAllocationToken);
}

TEST(ControlWorkPublicationIdentity, EachRuleRefusesWithItsCode) {
  ASSERT_TRUE(passingIdentity().validate());
  using Change = std::function<void(ControlWorkPublicationIdentity&)>;
  struct Case {
    const char* name;
    Change change;
    std::optional<RemoteFailure> expected;  // none: passes
  };
  const auto many = [](int count) {
    std::vector<std::string> uuids;
    for (int i = 1; i <= count; ++i) uuids.push_back(uuidNumber(i));
    return uuids;
  };
  const Case cases[] = {
      {"host id padded", [](auto& i) { i.hostID += "="; }, RemoteFailure::protocolError},
      {"host id with +", [](auto& i) { i.hostID[0] = '+'; }, RemoteFailure::protocolError},
      {"work digest with /", [](auto& i) { i.workProfileDigest[5] = '/'; }, RemoteFailure::protocolError},
      {"panel digest of 31 bytes",
       [](auto& i) { i.panelProfileDigest = "BgYGBgYGBgYGBgYGBgYGBgYGBgYGBgYGBgYGBgYGBg"; },
       RemoteFailure::protocolError},
      // The decoding rule comes first, even when everything else fails too.
      {"host id and size both bad",
       [](auto& i) {
         i.hostID.pop_back();
         i.width = 1;
       },
       RemoteFailure::protocolError},
      {"width 639", [](auto& i) { i.width = 639; }, RemoteFailure::storage},
      {"width 3841", [](auto& i) { i.width = 3841; }, RemoteFailure::storage},
      {"height 479", [](auto& i) { i.height = 479; }, RemoteFailure::storage},
      {"height 2161", [](auto& i) { i.height = 2161; }, RemoteFailure::storage},
      {"640 x 480", [](auto& i) { i.width = 640; i.height = 480; }, std::nullopt},
      {"3840 x 2160", [](auto& i) { i.width = 3840; i.height = 2160; }, std::nullopt},
      {"session of 512 bytes", [](auto& i) {
         i.consoleSessionID.clear();
         for (int n = 0; n < 256; ++n) i.consoleSessionID += "é";  // two bytes each
       },
       std::nullopt},
      {"session of 513 bytes", [](auto& i) { i.consoleSessionID = std::string(511, 's') + "é"; }, RemoteFailure::storage},
      {"empty session", [](auto& i) { i.consoleSessionID.clear(); }, RemoteFailure::storage},
      {"no physical displays", [](auto& i) { i.physicalDisplayUUIDs.clear(); }, RemoteFailure::storage},
      {"64 physical displays", [&](auto& i) { i.physicalDisplayUUIDs = many(64); }, std::nullopt},
      {"65 physical displays", [&](auto& i) { i.physicalDisplayUUIDs = many(65); }, RemoteFailure::storage},
      {"displays not ascending",
       [](auto& i) { std::swap(i.physicalDisplayUUIDs[0], i.physicalDisplayUUIDs[1]); }, RemoteFailure::storage},
      {"one display twice",
       [](auto& i) { i.physicalDisplayUUIDs[1] = i.physicalDisplayUUIDs[0]; }, RemoteFailure::storage},
      {"one display in both cases",
       [](auto& i) { i.physicalDisplayUUIDs = {"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE", "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"}; },
       RemoteFailure::storage},
      {"physical display not a UUID", [](auto& i) { i.physicalDisplayUUIDs[1] = "display-2"; }, RemoteFailure::storage},
      {"upper case everywhere",
       [](auto& i) {
         i.machineID = "0C6B3E1A-5D2F-4A8B-9C7E-1F2A3B4C5D6E";
         i.qualificationRevision = "7D3F5A2C-1B4E-4C6D-8E9F-0A1B2C3D4E5F";
         i.configurationIdentity = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
         i.expectedWorkUUID = "9A8B7C6D-5E4F-4A3B-8C2D-1E0F9A8B7C6D";
         i.physicalDisplayUUIDs = {"11111111-2222-4333-8444-555555555555", "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"};
       },
       std::nullopt},
      {"work display is a physical one in other case",
       [](auto& i) { i.expectedWorkUUID = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"; }, RemoteFailure::storage},
      {"work display is a physical one",
       [](auto& i) { i.expectedWorkUUID = i.physicalDisplayUUIDs[0]; }, RemoteFailure::storage},
      {"work display not a UUID", [](auto& i) { i.expectedWorkUUID = "work"; }, RemoteFailure::storage},
      {"other vendor", [](auto& i) { i.vendor += 1; }, RemoteFailure::storage},
      {"other product", [](auto& i) { i.product += 1; }, RemoteFailure::storage},
      {"zero serial", [](auto& i) { i.serial = 0; }, RemoteFailure::storage},
      {"machine not a UUID", [](auto& i) { i.machineID = "machine"; }, RemoteFailure::storage},
      {"revision not a UUID", [](auto& i) { i.qualificationRevision += "0"; }, RemoteFailure::storage},
      {"configuration not a UUID", [](auto& i) { i.configurationIdentity = "{" + i.configurationIdentity + "}"; },
       RemoteFailure::storage},
      {"user and audit 0",
       [](auto& i) {
         i.userID = 0;
         i.consoleAuditID = 0;
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto identity = passingIdentity();
    c.change(identity);
    const auto before = identity;
    const auto checked = identity.validate();
    if (c.expected)
      EXPECT_TRUE(!checked && checked.error() == *c.expected) << c.name;
    else
      EXPECT_TRUE(checked) << c.name << ": " << checked.error();
    EXPECT_EQ(identity, before) << c.name;
  }
}

TEST(ControlWorkPublicationBinding, TokenMustBeALowerCaseVersion4Uuid) {
  const std::string token = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
  EXPECT_TRUE((ControlWorkPublicationBinding{passingIdentity(), token}.validate()));
  for (const std::string& bad : {std::string("1B4E28BA-2FA1-41D2-883F-0016D3CCA427"),
                                std::string("1b4e28ba-2fa1-11d2-883f-0016d3cca427"), std::string()}) {
    const auto checked = ControlWorkPublicationBinding{passingIdentity(), bad}.validate();
    EXPECT_TRUE(!checked && checked.error() == RemoteFailure::forbidden) << bad;
  }
  // The identity speaks first, with its own code.
  auto padded = passingIdentity();
  padded.hostID += "=";
  auto narrow = passingIdentity();
  narrow.width = 10;
  for (const auto& [identity, code] :
       {std::pair{padded, RemoteFailure::protocolError}, std::pair{narrow, RemoteFailure::storage}}) {
    const auto checked = ControlWorkPublicationBinding{identity, "not-a-token"}.validate();
    EXPECT_TRUE(!checked && checked.error() == code) << checked.error();
  }
}

}  // namespace
}  // namespace tw
