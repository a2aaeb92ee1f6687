#include "desk/layout_memory.hpp"

#include <gtest/gtest.h>

#include "desk/testing_displays.hpp"

namespace tw {
namespace {

using testing::external;
using testing::projectionOf;
using testing::unidentified;

const Frame kLeft{-1920, 0, 1920, 1080};
const Frame kMiddle{0, 0, 2560, 1440};
const Frame kRight{2560, 0, 1920, 1080};
const char* const kDuplicateSave = "물리 모니터 식별자가 중복되어 위치를 저장할 수 없습니다.";

TEST(LayoutMemoryTest, PositionsMoveLegacyCustomNameKeysToTheirIdentifier) {
  Profile profile;
  profile.positions = {
      {"assigned:Left", kLeft}, {"assigned:Right", kRight}, {"edid:2", kMiddle}, {"assigned:Twin", {7, 7, 1, 1}}};
  // Two displays share the name "Twin": the first identifier in text order takes the frame.
  profile.aliases = {{"edid:1", "Left"}, {"edid:2", "Right"}, {"edid:4", "Twin"}, {"edid:3", "Twin"}};
  const LayoutMemory::Positions expected = {{"edid:1", kLeft}, {"edid:2", kMiddle}, {"edid:3", {7, 7, 1, 1}}};
  EXPECT_EQ(LayoutMemory::positions(profile), expected);
}

TEST(LayoutMemoryTest, KeyFindsAnUnidentifiedReturnUnderTheMonitorLastIdentifiedThere) {
  Profile profile;
  profile.positions = {{"edid:1", kLeft}};
  profile.screenRecords = {{{"edid:1", external("A", "1", "edid:1", kLeft, false)}}};
  const Screen back = unidentified("A", "1", kMiddle, true);
  EXPECT_EQ(LayoutMemory::key(back, profile), "edid:1");
  EXPECT_EQ(LayoutMemory::key(back, profile.positions), std::nullopt);

  // A second monitor identified on the same screen key makes it ambiguous.
  profile.positions["edid:9"] = kRight;
  (*profile.screenRecords)["edid:9"] = external("A", "1", "edid:9", kRight, false);
  EXPECT_EQ(LayoutMemory::key(back, profile), std::nullopt);

  // The identifier comes before the temporary key; keys compare canonically.
  Screen cafe = unidentified("Mac", "cafe\u0301", kLeft, true);
  EXPECT_EQ(LayoutMemory::key(cafe, LayoutMemory::Positions{{"unregistered:Mac:caf\u00e9", kLeft}}),
            "unregistered:Mac:caf\u00e9");
  cafe.physicalID = "edid:5";
  EXPECT_EQ(LayoutMemory::key(cafe, LayoutMemory::Positions{{"unregistered:Mac:caf\u00e9", kLeft}, {"edid:5", kLeft}}),
            "edid:5");
}

TEST(LayoutMemoryTest, RememberingSavesByIdentifierAndKeepsEarlierMonitors) {
  Profile previous;
  previous.name = "old";
  previous.positions = {{"edid:gone", kRight}, {"unregistered:A:2", kLeft}};
  previous.screenRecords = {{{"edid:gone", external("Z", "1", "edid:gone", kRight, false)},
                             {"unregistered:A:2", unidentified("A", "2", kLeft)}}};
  previous.identityBindings = {{{"Z/1", "edid:gone"}}};
  previous.appliedDeskEditID = "8E1B4A2C-3D5F-4E6A-9B7C-0D1E2F3A4B5C";
  previous.appliedDeskOutcome = "applied";

  const std::vector<Screen> screens = {external("A", "1", "edid:1", kMiddle), external("A", "2", "edid:2", kLeft)};
  const std::vector<Peer> peers = {Peer("C0FFEE00-0000-4000-8000-000000000000", "Studio", "studio.local")};
  auto saved = LayoutMemory::remembering(screens, previous, "내 책상", {{"edid:1", "가운데"}}, peers, Date{1000});
  ASSERT_TRUE(saved) << saved.error().message;

  const LayoutMemory::Positions expected = {{"edid:1", kMiddle}, {"edid:2", kLeft}, {"edid:gone", kRight}};
  EXPECT_EQ(saved->positions, expected);
  ASSERT_TRUE(saved->screenRecords);
  EXPECT_EQ(saved->screenRecords->size(), 3u);
  EXPECT_EQ(saved->screenRecords->at("edid:2"), screens[1]);
  EXPECT_EQ(saved->name, "내 책상");
  EXPECT_EQ(saved->aliases.at("edid:1"), "가운데");
  EXPECT_EQ(saved->peers, peers);
  EXPECT_EQ(saved->updatedAt, Date{1000});
  EXPECT_EQ(saved->coordinateSpace, "desktop-absolute-v1");
  EXPECT_EQ(saved->appliedDeskEditID, std::nullopt);
  EXPECT_EQ(saved->appliedDeskOutcome, "applied");
  EXPECT_EQ(saved->identityBindings, previous.identityBindings);
}

TEST(LayoutMemoryTest, RememberingKeepsTheRecordOfAMonitorThatReturnsUnidentified) {
  Profile previous;
  previous.positions = {{"edid:1", kLeft}};
  previous.screenRecords = {{{"edid:1", external("A", "1", "edid:1", kLeft, false)}}};

  const Screen back = unidentified("A", "1", kMiddle, true);
  auto saved = LayoutMemory::remembering({back}, previous, "내 책상", {}, {}, Date{0});
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(saved->positions, (LayoutMemory::Positions{{"edid:1", kMiddle}}));
  ASSERT_EQ(saved->screenRecords->size(), 1u);
  const Screen& record = saved->screenRecords->at("edid:1");
  EXPECT_EQ(record.physicalID, "edid:1");
  EXPECT_EQ(record.name, "DELL U2720Q");
  EXPECT_EQ(record.frame, kMiddle);
  EXPECT_EQ(record.connected, std::nullopt);
}

TEST(LayoutMemoryTest, RememberingRefusesTwoScreensForOneMonitor) {
  Profile previous;
  previous.positions = {{"edid:1", kLeft}};
  previous.screenRecords = {{{"edid:1", external("A", "1", "edid:1", kLeft, false)}}};
  const struct {
    const char* what;
    std::vector<Screen> screens;
  } cases[] = {
      {"one identifier twice", {external("A", "1", "edid:7", kLeft), external("B", "1", "edid:7", kRight)}},
      {"a returning record and its monitor elsewhere",
       {unidentified("A", "1", kLeft, true), external("B", "1", "edid:1", kRight)}},
  };
  for (const auto& c : cases) {
    auto saved = LayoutMemory::remembering(c.screens, previous, "내 책상", {}, {}, Date{0});
    ASSERT_FALSE(saved) << c.what;
    EXPECT_EQ(saved.error().message, kDuplicateSave) << c.what;
  }
}

TEST(LayoutMemoryTest, ReconciledFoldsRecognisedTemporaryKeysIntoTheirIdentifier) {
  DisplayIdentityCatalog catalog;
  catalog.physicalIDsByDisplay["A/1"] = {"edid:1"};
  catalog.physicalIDsByDisplay["A/2"] = {"edid:2"};
  catalog.physicalIDsByDisplay["A/3"] = {"edid:2"};

  Profile profile;
  profile.positions = {{"unregistered:A:1", kLeft}, {"unregistered:A:2", kRight}, {"unregistered:A:3", kRight}};
  profile.aliases = {{"unregistered:A:1", "왼쪽"}};
  profile.screenRecords = {{{"unregistered:A:1", unidentified("A", "1", kLeft)}}};
  // The projection entries of A/2 and A/3 describe two displays, so the
  // projection forgets monitor edid:2.
  profile.nativeProjection = projectionOf({{"unregistered:A:1", unidentified("A", "1", kLeft)},
                                           {"unregistered:A:2", unidentified("A", "2", kRight)},
                                           {"unregistered:A:3", unidentified("A", "3", kRight)}},
                                          std::string("unregistered:A:1"));

  const Profile result = LayoutMemory::reconciled(profile, catalog);
  EXPECT_EQ(result.positions, (LayoutMemory::Positions{{"edid:1", kLeft}, {"edid:2", kRight}}));
  EXPECT_EQ(result.aliases, (decltype(Profile::aliases){{"edid:1", "왼쪽"}}));
  ASSERT_EQ(result.screenRecords->size(), 1u);
  const Screen& record = result.screenRecords->at("edid:1");
  EXPECT_EQ(record.physicalID, "edid:1");
  EXPECT_TRUE(record.verifiedIdentity);
  ASSERT_TRUE(result.nativeProjection);
  EXPECT_EQ(result.nativeProjection->anchorPhysicalID, "edid:1");
  ASSERT_EQ(result.nativeProjection->screens.size(), 1u);
  EXPECT_EQ(result.nativeProjection->screens.at("edid:1").physicalID, "edid:1");
  EXPECT_TRUE(result.nativeProjection->screens.at("edid:1").verifiedIdentity);
}

TEST(LayoutMemoryTest, ReconciledKeepsConflictingAndAmbiguousTemporaryKeys) {
  DisplayIdentityCatalog catalog;
  catalog.physicalIDsByDisplay["A/1"] = {"edid:1"};
  catalog.physicalIDsByDisplay["A/2"] = {"edid:1"};
  catalog.physicalIDsByDisplay["A/3"] = {"edid:3", "edid:4"};

  Profile profile;
  profile.positions = {{"unregistered:A:1", kLeft}, {"unregistered:A:2", kRight}, {"unregistered:A:3", kMiddle}};
  profile.nativeProjection = projectionOf({{"unregistered:A:1", unidentified("A", "1", kLeft)},
                                           {"unregistered:A:2", unidentified("A", "2", kRight)},
                                           {"unregistered:A:3", unidentified("A", "3", kMiddle)},
                                           {"edid:9", external("B", "1", "edid:9")}},
                                          std::string("unregistered:A:3"));

  const Profile result = LayoutMemory::reconciled(profile, catalog);
  EXPECT_EQ(result.positions, profile.positions);
  ASSERT_TRUE(result.nativeProjection);
  EXPECT_EQ(result.nativeProjection->screens.size(), 1u);
  EXPECT_EQ(result.nativeProjection->screens.count("edid:9"), 1u);
  EXPECT_EQ(result.nativeProjection->anchorPhysicalID, std::nullopt);
}

}  // namespace
}  // namespace tw
