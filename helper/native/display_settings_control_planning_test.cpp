#include <gtest/gtest.h>

#include "contracts/testing_modes.hpp"
#include "helper/native/display_settings_control.hpp"

namespace tw {
namespace {

namespace C = DisplaySettingsControl;
using Action = DisplaySettingsNativeAction;
using Captures = std::vector<DisplaySettingsCaptured>;

DisplaySettingsCaptured planDisplay(std::string uuid, int64_t width, int32_t x, int32_t y, bool main = false,
                                    std::optional<std::string> mirrors = std::nullopt, uint32_t modeID = 1) {
  auto mode = testing::makeMode(width, 1080, width, 1080, modeID);
  mode.isCurrent = true;
  return {std::move(uuid), mode, x, y, main, std::move(mirrors)};
}

DisplaySettingsInventory planInventory(const DisplaySettingsCaptured& d, std::vector<DisplayModeOption> more = {}) {
  DisplaySettingsInventory entry;
  entry.displayUUID = d.displayUUID;
  entry.modes = {d.mode};
  entry.modes.insert(entry.modes.end(), more.begin(), more.end());
  return entry;
}

DisplaySettingsChange planChange(std::string uuid, std::optional<std::string> role, std::optional<uint32_t> modeID = {},
                             std::optional<std::string> source = {}, std::optional<std::string> key = {}) {
  return {std::move(uuid), modeID, std::move(key), std::move(role), std::move(source)};
}

std::string planError(const std::vector<DisplaySettingsChange>& changes, const Captures& before,
                      std::vector<DisplaySettingsInventory> inventory = {}) {
  if (inventory.empty()) {
    for (const auto& d : before) inventory.push_back(planInventory(d));
  }
  const auto planned = C::plan(changes, before, inventory);
  return planned ? std::string("planned") : planned.error().message;
}

TEST(DisplaySettingsPlanTest, RefusalsInTheirOrder) {
  const Captures two = {planDisplay("A", 1920, 0, 0, true), planDisplay("B", 1440, 1920, 0)};
  const Captures mirrored = {planDisplay("A", 1920, 0, 0, true), planDisplay("B", 1920, 0, 0, false, "A"),
                             planDisplay("C", 1440, 1920, 0)};
  struct Case {
    const char* name;
    std::vector<DisplaySettingsChange> changes;
    Captures before;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"empty", {}, two, "변경할 디스플레이 설정을 확인해 주세요."},
      {"more than displays",
       {planChange("A", {}), planChange("B", {}), planChange("C", {})},
       two,
       "변경할 디스플레이 설정을 확인해 주세요."},
      {"one display twice", {planChange("A", {}), planChange("A", "main")}, two, "변경할 디스플레이 설정을 확인해 주세요."},
      {"two mains with invalid modes",
       {planChange("A", "main", 99), planChange("B", "main", 98)},
       two,
       "메인 디스플레이는 하나만 선택할 수 있습니다."},
      {"key of another mode", {planChange("B", {}, 1, {}, "1920x1080@1920x1080")}, two,
       "이 디스플레이에서 사용할 수 없는 해상도입니다."},
      {"unknown mode", {planChange("B", {}, 42)}, two, "이 디스플레이에서 사용할 수 없는 해상도입니다."},
      {"source without a role", {planChange("B", {}, {}, "A")}, two, "미러링 역할이 필요합니다."},
      {"unknown role", {planChange("B", "side")}, two, "지원하지 않는 디스플레이 역할입니다."},
      {"mirror itself", {planChange("B", "mirror", {}, "B")}, two, "미러링할 디스플레이를 확인해 주세요."},
      {"unknown display", {planChange("Z", "main")}, two, "연결된 디스플레이가 변경되었습니다. 다시 불러와 주세요."},
      {"mirror of a mirror", {planChange("C", "mirror", {}, "B")}, mirrored,
       "이미 미러링 중인 화면을 다시 미러링할 수 없습니다."},
      {"source split off and mirrored again",
       {planChange("A", "extended"), planChange("C", "mirror", {}, "A")},
       mirrored,
       "같은 화면을 확장 디스플레이로 분리하면서 다시 미러링할 수 없습니다."},
      {"mode inside a mirror set", {planChange("A", {}, 1)}, mirrored,
       "미러링을 확장 디스플레이로 바꾼 뒤 텍스트 크기를 조절해 주세요."},
      {"every extended display demoted",
       {planChange("A", "extended"), planChange("B", "extended")},
       two,
       "다른 확장 디스플레이를 메인 화면으로 선택할 수 있어야 합니다."},
  };
  for (const auto& c : cases) EXPECT_EQ(planError(c.changes, c.before), c.message) << c.name;
}

TEST(DisplaySettingsPlanTest, AModeIsTakenFromTheFirstListedModeWithItsIdentifier) {
  const Captures before = {planDisplay("A", 1920, 0, 0, true)};
  auto wanted = testing::makeMode(1280, 720, 2560, 1440, 5);
  auto later = testing::makeMode(1600, 900, 1600, 900, 5);
  const std::vector<DisplaySettingsInventory> inventory = {planInventory(before[0], {wanted, later})};
  const auto planned = C::plan({planChange("A", {}, 5, {}, "1280x720@2560x1440")}, before, inventory);
  ASSERT_TRUE(planned) << planned.error().message;
  EXPECT_EQ((*planned)[0].mode, wanted);
  EXPECT_EQ(planError({planChange("A", {}, 5, {}, "1600x900@1600x900")}, before, inventory),
            "이 디스플레이에서 사용할 수 없는 해상도입니다.")
      << "the search stops at the first mode with the identifier";
  wanted.isUsableForDesktopGUI = false;
  EXPECT_EQ(planError({planChange("A", {}, 5)}, before, {planInventory(before[0], {wanted})}),
            "이 디스플레이에서 사용할 수 없는 해상도입니다.");
}

TEST(DisplaySettingsPlanTest, AChangeNamingOnlyAKeyTakesTheFirstListedModeWithThatKey) {
  const Captures before = {planDisplay("A", 1920, 0, 0, true)};
  auto wanted = testing::makeMode(1280, 720, 2560, 1440, 5);
  auto sameKey = testing::makeMode(1280, 720, 2560, 1440, 6);
  sameKey.refreshRate = 120;
  const std::vector<DisplaySettingsInventory> inventory = {planInventory(before[0], {wanted, sameKey})};
  const auto planned = C::plan({planChange("A", {}, {}, {}, "1280x720@2560x1440")}, before, inventory);
  ASSERT_TRUE(planned) << planned.error().message;
  EXPECT_EQ((*planned)[0].mode, wanted);

  EXPECT_EQ(planError({planChange("A", {}, {}, {}, "1600x900@1600x900")}, before, inventory),
            "이 디스플레이에서 사용할 수 없는 해상도입니다.")
      << "a key the display does not list";
  wanted.isUsableForDesktopGUI = false;
  EXPECT_EQ(planError({planChange("A", {}, {}, {}, "1280x720@2560x1440")}, before, {planInventory(before[0], {wanted})}),
            "이 디스플레이에서 사용할 수 없는 해상도입니다.");
  const Captures mirrored = {planDisplay("A", 1920, 0, 0, true), planDisplay("B", 1920, 0, 0, false, "A")};
  EXPECT_EQ(planError({planChange("B", {}, {}, {}, "1920x1080@1920x1080")}, mirrored),
            "미러링을 확장 디스플레이로 바꾼 뒤 텍스트 크기를 조절해 주세요.");
}

TEST(DisplaySettingsPlanTest, TheMainRoleAndOriginsFollowTheChanges) {
  // Demoting the main display hands the role to the first other extended display.
  const Captures sideBySide = {planDisplay("A", 1920, 0, 0, true), planDisplay("C", 1920, 1920, 0)};
  auto planned = C::plan({planChange("A", "extended")}, sideBySide, {planInventory(sideBySide[0]), planInventory(sideBySide[1])});
  ASSERT_TRUE(planned) << planned.error().message;
  EXPECT_EQ(*planned, (Captures{planDisplay("A", 1920, -1920, 0, false), planDisplay("C", 1920, 0, 0, true)}));

  // A display leaving a mirror set goes right of everything arranged before.
  const Captures withMirror = {planDisplay("A", 1920, 0, 0, true), planDisplay("C", 1440, -1440, 0),
                               planDisplay("B", 1920, 0, 0, false, "A")};
  std::vector<DisplaySettingsInventory> inventory;
  for (const auto& d : withMirror) inventory.push_back(planInventory(d));
  planned = C::plan({planChange("B", "extended")}, withMirror, inventory);
  ASSERT_TRUE(planned) << planned.error().message;
  EXPECT_EQ(*planned, (Captures{planDisplay("A", 1920, 0, 0, true), planDisplay("C", 1440, -1440, 0),
                                planDisplay("B", 1920, 1920, 0)}));

  // Making the source extended dissolves its whole mirror set; the displays
  // leaving it line up side by side, and a named main display ends at (0, 0).
  const Captures twoMirrors = {planDisplay("A", 1920, 0, 0, true), planDisplay("B", 1280, 0, 0, false, "A"),
                               planDisplay("C", 1440, 0, 0, false, "A")};
  inventory.clear();
  for (const auto& d : twoMirrors) inventory.push_back(planInventory(d));
  planned = C::plan({planChange("A", "extended"), planChange("C", "main")}, twoMirrors, inventory);
  ASSERT_TRUE(planned) << planned.error().message;
  EXPECT_EQ(*planned, (Captures{planDisplay("A", 1920, -3200, 0), planDisplay("B", 1280, -1280, 0),
                                planDisplay("C", 1440, 0, 0, true)}));
}

TEST(DisplaySettingsPlanTest, OriginsBeyondThe32BitRangeAreRefused) {
  const Captures far = {planDisplay("A", 1920, 0, 0, true), planDisplay("C", 1920, INT32_MIN, 0)};
  EXPECT_EQ(planError({planChange("C", "main")}, far), "디스플레이 배치가 범위를 초과합니다.");
  const Captures edge = {planDisplay("A", 1920, INT32_MAX - 100, 0, true), planDisplay("B", 1920, 0, 0, false, "A")};
  EXPECT_EQ(planError({planChange("B", "extended")}, edge), "디스플레이 배치가 범위를 초과합니다.");
}

TEST(DisplaySettingsNativeActionsTest, StepsFromTheLiveState) {
  const Captures current = {planDisplay("A", 1920, 0, 0, true), planDisplay("B", 1920, 1920, 0)};
  struct Case {
    const char* name;
    Captures target;
    Captures current;
    bool permanent;
    std::vector<Action> steps;
  };
  auto otherMode = planDisplay("B", 1280, 1920, 0, false, {}, 9);
  const std::vector<Case> cases = {
      {"unchanged, for the session", current, current, false, {}},
      {"unchanged, permanent: every mode and origin again, main first",
       {current[1], current[0]},
       current,
       true,
       {Action::mode("B", current[1].mode), Action::mode("A", current[0].mode), Action::origin("A", 0, 0),
        Action::origin("B", 1920, 0)}},
      {"one independent display at its origin", {current[0]}, {current[0]}, true, {Action::mode("A", current[0].mode)}},
      {"a target that is not connected", {planDisplay("Z", 1920, 5, 5)}, current, true, {}},
      {"a new mode", {current[0], otherMode}, current, false, {Action::mode("B", otherMode.mode)}},
      {"origins relative to the main display",
       {planDisplay("A", 1920, 100, 50, true), planDisplay("B", 1920, -1820, 50)},
       current,
       false,
       {Action::origin("B", -1920, 0)}},
      {"mirroring starts", {current[0], planDisplay("B", 1920, 0, 0, false, "A")}, current, false,
       {Action::mirror("B", "A")}},
      {"mirroring of a source that is gone counts as none", {current[0], planDisplay("B", 1920, 1920, 0, false, "Z")},
       current, false, {}},
  };
  for (const auto& c : cases) {
    const auto steps = C::nativeActions(c.target, c.current, c.permanent);
    ASSERT_TRUE(steps) << c.name << ": " << steps.error().message;
    EXPECT_EQ(*steps, c.steps) << c.name;
  }

  const Captures mirroring = {planDisplay("A", 1920, 0, 0, true), planDisplay("B", 1920, 0, 0, false, "A"),
                              planDisplay("C", 1920, 1920, 0, false, "A")};
  const Captures switched = {planDisplay("A", 1920, 0, 0, true), planDisplay("B", 1920, 0, 0, false, "A"),
                             planDisplay("C", 1920, 0, 0, false, "B")};
  auto steps = C::nativeActions(switched, mirroring, false);
  ASSERT_TRUE(steps);
  EXPECT_EQ(*steps, (std::vector<Action>{Action::unmirror("C"), Action::mirror("C", "B")}));
  steps = C::nativeActions(mirroring, mirroring, true);
  ASSERT_TRUE(steps);
  EXPECT_EQ(*steps, (std::vector<Action>{Action::mirror("B", "A"), Action::mirror("C", "A"),
                                         Action::mode("A", mirroring[0].mode)}));
}

TEST(DisplaySettingsNativeActionsTest, AnOriginOutsideThe32BitRangeFails) {
  const Captures current = {planDisplay("A", 1920, 0, 0, false), planDisplay("B", 1920, INT32_MAX, 0)};
  const Captures target = {planDisplay("A", 1920, INT32_MIN, 0, false), planDisplay("B", 1920, INT32_MAX, 0)};
  const auto steps = C::nativeActions(target, current, false);
  ASSERT_FALSE(steps);
  EXPECT_EQ(steps.error().message, "디스플레이 위치를 복원할 수 없습니다.");
}

TEST(DisplaySettingsComparisonTest, ModesAndCaptures) {
  auto at60 = planDisplay("A", 1920, 0, 0, true);
  const auto withRate = [&](double hz, uint32_t id = 1) {
    auto d = at60;
    d.mode.refreshRate = hz;
    d.mode.id = id;
    return d;
  };
  EXPECT_TRUE(C::equivalent({at60}, {withRate(60, 7)}, true)) << "the mode identifier does not count";
  EXPECT_TRUE(C::equivalent({at60}, {withRate(59.875)}, true));
  EXPECT_FALSE(C::equivalent({at60}, {withRate(59.75)}, true));
  EXPECT_TRUE(C::equivalent({withRate(0)}, {withRate(59.75)}, true));
  auto moved = at60;
  moved.x = 5;
  EXPECT_FALSE(C::equivalent({at60}, {moved}, true));
  EXPECT_TRUE(C::equivalent({at60}, {moved}, false));
  EXPECT_FALSE(C::equivalent({at60}, {at60, at60}, false));
}

TEST(DisplaySettingsComparisonTest, RestorationAndRequestedResults) {
  const Captures before = {planDisplay("A", 1920, 0, 0, true), planDisplay("B", 1920, 0, 0, false, "A"),
                           planDisplay("C", 1440, 1920, 0)};
  // C was unplugged after the capture: A and B must still be back as they were.
  Captures afterUnplug = {before[0], before[1]};
  afterUnplug[0].x = 300;  // origins and main flags follow from the new set
  EXPECT_TRUE(C::restorationMatches(before, afterUnplug));
  afterUnplug[1].mirrorsDisplayUUID.reset();
  EXPECT_FALSE(C::restorationMatches(before, afterUnplug)) << "mirroring must be back";
  Captures otherSize = {before[0], planDisplay("B", 1280, 0, 0, false, "A")};
  EXPECT_FALSE(C::restorationMatches(before, otherSize));
  // The source is gone: its mirror counts as mirroring nothing.
  EXPECT_TRUE(C::restorationMatches(before, {planDisplay("B", 1920, 0, 0, true), before[2]}));
  auto movedC = before;
  movedC[2].x = 0;
  EXPECT_FALSE(C::restorationMatches(before, movedC)) << "with the same displays, origins count";

  const Captures target = {planDisplay("A", 1920, 0, 0, true), planDisplay("B", 1280, 1920, 0, false, {}, 9)};
  const std::vector<DisplaySettingsChange> changes = {planChange("B", {}, 9)};
  Captures actual = target;
  actual[1].x = 2000;
  actual[1].mode.refreshRate = 50;
  EXPECT_TRUE(C::matchesRequested(target, actual, changes)) << "moved and another rate";
  actual[1].mode.width = 1440;
  EXPECT_FALSE(C::matchesRequested(target, actual, changes)) << "other sizes for the requested mode";
  EXPECT_TRUE(C::matchesRequested(target, actual, {})) << "sizes count only for a requested mode";
  EXPECT_FALSE(C::matchesRequested(target, actual, {planChange("B", {}, {}, {}, "1280x1080@1280x1080")}))
      << "a mode requested by its key alone";
  actual = target;
  actual[0].isMain = false;
  EXPECT_FALSE(C::matchesRequested(target, actual, changes));
  EXPECT_FALSE(C::matchesRequested(target, {target[0]}, changes));
  EXPECT_TRUE(C::matchesRequested({}, {}, {}));
}

}  // namespace
}  // namespace tw
