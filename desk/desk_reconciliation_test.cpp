#include "desk/desk_reconciliation.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "contracts/testing_modes.hpp"

namespace tw {
namespace {

constexpr const char* kConflict = "다른 Mac에서 같은 설정이 변경되었습니다. 최신 상태에서 다시 선택해 주세요.";

// A display of Mac `mac` with one current mode, or none when `width` is 0.
DisplaySettingsInventory display(const std::string& mac, const std::string& uuid, const std::string& physicalID,
                                 int64_t width = 1920) {
  DisplaySettingsInventory d;
  d.screenID = mac + "/" + uuid;
  d.displayUUID = uuid;
  d.physicalID = physicalID;
  if (width > 0) {
    d.modes.push_back(testing::makeMode(width, width / 2, width * 2, width));
    d.modes.back().isCurrent = true;
  }
  return d;
}

DisplayTextSizePreferences preferences(std::optional<double> target, CanonicalTextSet individuals = {},
                                       CanonicalTextMap<std::string> modeKeys = {}) {
  return {target, std::move(individuals), std::move(modeKeys)};
}

TEST(DeskReconciliationTest, SettingsObservationDigestsModeRateMainAndMirror) {
  DisplaySettingsInventory main = display("dev-a", "37D8832A-2D66-02CA-B9F7-8F30A301B230", "builtin:1");
  main.modes = {testing::makeMode(1512, 982, 3024, 1964)};
  main.modes[0].refreshRate = 120;
  main.modes[0].isCurrent = true;
  main.isMain = true;
  EXPECT_EQ(DeskReconciliation::settingsObservation(main),
            "cfb6ca4260cd17aed0af8a4aee4a150007541ebe4639a8327f0e3e35aac5626f");
  EXPECT_EQ(DeskReconciliation::settingsObservation(display("dev-a", "X", "", 0)),
            "f72c9d65d88ff085799594bbaa66a386f91e137300932979307203374005d4d8");

  main.modes[0].refreshRate = 59.94;
  main.mirrorsDisplayUUID = "U";
  EXPECT_EQ(DeskReconciliation::settingsObservation(main),
            DeskReconciliation::digest("dev-a/37D8832A-2D66-02CA-B9F7-8F30A301B230|1512x982@3024x1964|59.94|true|U"));
}

TEST(DeskReconciliationTest, ObservationsKeepTheLaterDisplayOfOneKey) {
  const auto first = display("m", "A", "", 1920);
  const auto second = display("m", "A", "", 1280);
  const auto observed = DeskReconciliation::observations({first, second, display("m", "B", "")});
  ASSERT_EQ(observed.size(), 2u);
  EXPECT_EQ(observed.at("m/A"), DeskReconciliation::settingsObservation(second));
}

TEST(DeskReconciliationTest, MergesTheSharedTargetExactly) {
  struct Case {
    std::optional<double> base, desired, current;
    std::optional<std::optional<double>> result;  // absent: a conflict
  };
  const std::optional<double> none;
  const Case cases[] = {
      {2.0, 2.5, 2.0, 2.5}, {2.0, 2.0, 3.0, 3.0}, {2.0, 2.5, 2.5, 2.5},      {none, 2.5, none, 2.5},
      {2.0, 2.5, 3.0, {}},  {none, 2.5, 3.0, {}}, {2.0, 2.5, 2.0000001, {}},  // no tolerance
  };
  for (const Case& c : cases) {
    const auto merged = DeskReconciliation::merge(preferences(c.base), preferences(c.desired), preferences(c.current));
    if (c.result) {
      ASSERT_TRUE(merged) << c.desired.value_or(-1);
      EXPECT_EQ(merged->targetMMPerPoint, *c.result);
    } else {
      ASSERT_FALSE(merged);
      EXPECT_EQ(merged.error().message, kConflict);
    }
  }
}

TEST(DeskReconciliationTest, MergesIndividualDisplaysAndTheirModes) {
  // The author holds out "b"; another Mac meanwhile gave "x" back to the target.
  const auto ids = DeskReconciliation::merge(preferences(2.0, {"a", "x"}), preferences(2.0, {"a", "b", "x"}),
                                             preferences(2.0, {"a"}));
  ASSERT_TRUE(ids);
  EXPECT_TRUE(canonicallyEqual(ids->individualDisplayIDs, CanonicalTextSet{"a", "b"}));

  // The author drops a mode key; another Mac changed an unrelated one.
  const auto base = preferences(2.0, {"a", "b"}, {{"a", "1x1@2x2"}, {"b", "3x3@6x6"}});
  const auto desired = preferences(2.0, {"a", "b"}, {{"b", "3x3@6x6"}});
  const auto current = preferences(2.0, {"a", "b"}, {{"a", "1x1@2x2"}, {"b", "4x4@8x8"}});
  const auto modes = DeskReconciliation::merge(base, desired, current);
  ASSERT_TRUE(modes);
  EXPECT_TRUE(canonicallyEqual(modes->individualModeKeys, CanonicalTextMap<std::string>{{"b", "4x4@8x8"}}));

  // Another Mac chose a third mode for the key the author dropped.
  auto third = current;
  third.individualModeKeys["a"] = "5x5@10x10";
  const auto conflict = DeskReconciliation::merge(base, desired, third);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().message, kConflict);
}

TEST(DeskReconciliationTest, DependenciesNameTheDisplaysAnEditReliesOn) {
  const std::vector<DisplaySettingsInventory> desk = {
      display("macA", "U1", "edid:1:2:3"), display("macA", "U2", "builtin:7"), display("macB", "U3", "edid:4:5:6"),
      display("macB", "U4", "unregistered:macB:U4")};

  SharedSettingsEdit targetOnly{preferences(2.0, {"edid:4:5:6"}), preferences(2.5, {"edid:4:5:6"})};
  EXPECT_TRUE(canonicallyEqual(DeskReconciliation::dependencies(targetOnly, desk),
                               CanonicalTextSet{"macA/U1", "macA/U2", "macB/U4"}));

  // A display that gives up its own mode follows the target again.
  SharedSettingsEdit rejoin{preferences(2.0, {"builtin:7"}), preferences(2.0)};
  EXPECT_TRUE(canonicallyEqual(DeskReconciliation::dependencies(rejoin, desk),
                               CanonicalTextSet{"macA/U1", "macA/U2", "macB/U3", "macB/U4"}));

  SharedSettingsEdit modeOnly{preferences(2.0, {"edid:4:5:6"}, {{"edid:4:5:6", "1x1@2x2"}}),
                              preferences(2.0, {"edid:4:5:6"}, {{"edid:4:5:6", "2x2@4x4"}})};
  EXPECT_TRUE(canonicallyEqual(DeskReconciliation::dependencies(modeOnly, desk), CanonicalTextSet{"macB/U3"}));

  SharedSettingsEdit role{preferences(2.0), preferences(2.0), {{"macA/U1", DisplaySettingsChange{"U1"}}}};
  EXPECT_TRUE(canonicallyEqual(DeskReconciliation::dependencies(role, desk), CanonicalTextSet{"macA/U1", "macA/U2"}));

  // A role key without a Mac names nothing; equal preferences name nothing.
  SharedSettingsEdit nothing{preferences(2.0), preferences(2.0), {{"/", DisplaySettingsChange{"U1"}}}};
  EXPECT_TRUE(DeskReconciliation::dependencies(nothing, desk).empty());
}

TEST(DeskReconciliationTest, AdoptingTakesCurrentModesInAsOwnModes) {
  auto mirror = display("m", "M", "edid:9:9:9", 1280);
  mirror.mirrorsDisplayUUID = "A";
  const std::vector<DisplaySettingsInventory> desk = {
      display("m", "A", "edid:1:1:1"), mirror, display("m", "N", "edid:2:2:2", 0), display("m", "O", "edid:3:3:3")};
  const auto start = preferences(2.0, {}, {{"edid:1:1:1", "old"}});
  const auto adopted = DeskReconciliation::adopting(desk, {"m/A", "m/M", "m/N"}, start);
  EXPECT_EQ(adopted.targetMMPerPoint, 2.0);
  // The mirror set keeps its mode but stays out of the held-out displays; a
  // display without a current mode and one not named are left alone.
  EXPECT_TRUE(canonicallyEqual(adopted.individualDisplayIDs, CanonicalTextSet{}));
  EXPECT_TRUE(canonicallyEqual(
      adopted.individualModeKeys,
      CanonicalTextMap<std::string>{{"edid:1:1:1", "1920x960@3840x1920"}, {"edid:9:9:9", "1280x640@2560x1280"}}));
  EXPECT_EQ(DeskReconciliation::adopting({}, {"m/A"}, start), start);

  const auto alone = DeskReconciliation::adopting(desk, {"m/O"}, start);
  EXPECT_TRUE(canonicallyEqual(alone.individualDisplayIDs, CanonicalTextSet{"edid:3:3:3"}));
}

}  // namespace
}  // namespace tw
