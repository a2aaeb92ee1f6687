#include <gtest/gtest.h>

#include "desk/layout_memory.hpp"
#include "desk/testing_displays.hpp"

namespace tw {
namespace {

using testing::external;
using testing::projectionOf;
using testing::unidentified;

using testing::kEdid;
const char* const kChanged = "저장된 화면 정보가 변경되었습니다. 다시 확인해 주세요.";
const Frame kSavedOld{-1920, 0, 1920, 1080};
const Frame kLive{0, 0, 2560, 1440};

TEST(LayoutMemoryPairingTest, AnIdentifiedMonitorTakesOverANeverIdentifiedRecord) {
  const Screen old = unidentified("A", "old", {5, 5, 1920, 1080});
  const Screen current = external("B", "new", kEdid, kLive);
  const Screen other = external("C", "1", "edid:9");
  Profile profile;
  profile.positions = {{old.physicalID, kSavedOld}};
  profile.screenRecords = {{{old.physicalID, old}}};
  profile.aliases = {{old.physicalID, "왼쪽 모니터"}};
  profile.nativeProjection =
      projectionOf({{old.physicalID, old}, {"edid:other-key", current}, {"edid:9", other}}, old.physicalID);

  auto paired = LayoutMemory::pairing(old, current, profile, {}, false, {});
  ASSERT_TRUE(paired) << paired.error().message;
  const auto& [result, catalog] = *paired;
  EXPECT_EQ(result.positions, (LayoutMemory::Positions{{kEdid, kSavedOld}}));
  ASSERT_EQ(result.screenRecords->size(), 1u);
  Screen expected = current;
  expected.frame = kSavedOld;
  EXPECT_EQ(result.screenRecords->at(kEdid), expected);
  EXPECT_EQ(result.aliases, (decltype(Profile::aliases){{kEdid, "왼쪽 모니터"}}));
  EXPECT_EQ(result.identityBindings, (decltype(Profile::identityBindings){{{"A/old", kEdid}}}));
  ASSERT_TRUE(result.nativeProjection);
  EXPECT_EQ(result.nativeProjection->screens.size(), 1u);
  EXPECT_EQ(result.nativeProjection->screens.count("edid:9"), 1u);
  EXPECT_EQ(result.nativeProjection->anchorPhysicalID, std::nullopt);
  EXPECT_EQ(catalog.physicalIDForTemporaryKey("unregistered:A:old"), kEdid);
  EXPECT_EQ(catalog.physicalIDForTemporaryKey("unregistered:B:new"), kEdid);

  // Without a stored position the old display's own frame is kept.
  profile.positions.clear();
  auto unplaced = LayoutMemory::pairing(old, current, profile, {}, false, {});
  ASSERT_TRUE(unplaced);
  EXPECT_EQ(unplaced->first.positions, (LayoutMemory::Positions{{kEdid, old.frame}}));
}

TEST(LayoutMemoryPairingTest, AHelperlessDisplayBecomesTheRememberedMonitor) {
  Screen old = external("X", "2", kEdid, {5, 5, 1920, 1080}, false);
  old.hardware = DisplayHardware{false, 597, 336, 3840, 2160};
  Screen current = unidentified("H", "1", kLive, true);
  current.name = "연결된 화면";
  Profile profile;
  profile.positions = {{kEdid, kSavedOld}, {current.physicalID, kLive}};
  profile.screenRecords = {{{kEdid, old}}};

  auto paired = LayoutMemory::pairing(old, current, profile, {}, false, {});
  ASSERT_TRUE(paired) << paired.error().message;
  const auto& [result, catalog] = *paired;
  EXPECT_EQ(result.positions, (LayoutMemory::Positions{{kEdid, kSavedOld}}));
  const Screen& record = result.screenRecords->at(kEdid);
  EXPECT_EQ(record.id(), "H/1");
  EXPECT_TRUE(record.verifiedIdentity);
  EXPECT_EQ(record.name, old.name);
  EXPECT_EQ(record.hardware, old.hardware);
  EXPECT_EQ(record.frame, kSavedOld);
  EXPECT_EQ(result.identityBindings, (decltype(Profile::identityBindings){{{"X/2", kEdid}, {"H/1", kEdid}}}));
  EXPECT_EQ(catalog.physicalID(current), kEdid);

  // The monitor must still be on record as it was offered.
  profile.screenRecords->clear();
  auto refused = LayoutMemory::pairing(old, current, profile, {}, false, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kChanged);
  EXPECT_TRUE(LayoutMemory::pairing(old, current, profile, {}, false, {old}));
}

TEST(LayoutMemoryPairingTest, OfflinePairingNeedsBothDisplaysOnRecord) {
  const Screen old = unidentified("A", "old");
  const Screen monitor = external("B", "new", kEdid, kLive, false);
  Profile profile;
  profile.positions = {{old.physicalID, kSavedOld}};
  profile.screenRecords = {{{old.physicalID, old}}};

  // Current's record may come from the remembered screens.
  auto paired = LayoutMemory::pairing(old, monitor, profile, {}, true, {monitor});
  ASSERT_TRUE(paired) << paired.error().message;
  EXPECT_EQ(paired->first.positions, (LayoutMemory::Positions{{kEdid, kSavedOld}}));

  Screen connected = monitor;
  connected.connected = std::nullopt;
  Screen elsewhere = monitor;
  elsewhere.uuid = "other";
  Profile unplaced = profile;
  unplaced.positions.clear();
  const struct {
    const char* what;
    Screen current;
    Profile profile;
    std::vector<Screen> remembered;
  } refusals[] = {
      {"current is connected", connected, profile, {connected}},
      {"current not on record", monitor, profile, {}},
      {"current on record under another screen key", monitor, profile, {elsewhere}},
      {"old without a saved position", monitor, unplaced, {monitor}},
  };
  for (const auto& r : refusals) {
    auto refused = LayoutMemory::pairing(old, r.current, r.profile, {}, true, r.remembered);
    ASSERT_FALSE(refused) << r.what;
    EXPECT_EQ(refused.error().message, kChanged) << r.what;
  }

  // The catalog's own refusals pass through unchanged.
  auto sameKey = LayoutMemory::pairing(unidentified("B", "new"), external("B", "new", kEdid), profile, {}, false, {});
  ASSERT_FALSE(sameKey);
  EXPECT_EQ(sameKey.error().message, "연결이 끊긴 이전 화면과 식별이 확인된 외장 모니터를 선택해 주세요.");
}

}  // namespace
}  // namespace tw
