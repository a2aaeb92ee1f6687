#include <gtest/gtest.h>

#include "contracts/display_rotation_change.hpp"
#include "contracts/display_rotation_shortcut.hpp"
#include "contracts/display_rotation_snapshot.hpp"

namespace tw {
namespace {

TEST(DisplayRotationTest, UniformDegreesNeedsDisplaysThatAllAgree) {
  auto snapshot = [](std::vector<int64_t> degrees) {
    DisplayRotationSnapshot s{"M", {}};
    for (size_t i = 0; i < degrees.size(); ++i) s.displays.push_back({"U" + std::to_string(i), uint32_t(i), degrees[i]});
    return s;
  };
  EXPECT_EQ(snapshot({90, 90, 90}).uniformDegrees(), 90);
  EXPECT_EQ(snapshot({0, 90}).uniformDegrees(), std::nullopt);
  EXPECT_EQ(snapshot({}).uniformDegrees(), std::nullopt);

  DisplayRotationSnapshot a = snapshot({0, 90});
  DisplayRotationSnapshot b = a;
  std::swap(b.displays[0], b.displays[1]);
  EXPECT_NE(a, b);  // the same displays in another order are another state
}

TEST(DisplayRotationTest, ADisplayIsFoundByItsUUIDInAnyLetterCaseFirstMatchFirst) {
  const DisplayRotationSnapshot rotation{"M", {{"ab-12", 3, 90}, {"AB-12", 4, 180}, {"CD-34", 5, 0}}};
  ASSERT_NE(rotation.display("AB-12"), nullptr);
  EXPECT_EQ(rotation.display("AB-12")->number, 3u);
  EXPECT_EQ(rotation.display("cd-34")->degrees, 0);
  EXPECT_EQ(rotation.display("EF-56"), nullptr);
  EXPECT_EQ(rotation.display(""), nullptr);
}

TEST(DisplayRotationTest, ChangeCodingKeepsOnlyPresentFieldsAndKnownActions) {
  DisplayRotationChange reset{DisplayRotationAction::resetAll};
  EXPECT_EQ(json::encode(reset), R"({"action":"resetAll"})");
  EXPECT_EQ(json::decode<DisplayRotationChange>(json::encode(reset)).value(), reset);

  auto rotate = json::decode<DisplayRotationChange>(
      R"({"action":"rotate","displayUUID":"U","displayID":4294967295,"degrees":-90,"machineID":null})");
  ASSERT_TRUE(rotate) << rotate.error();
  EXPECT_EQ(rotate->displayID, 4294967295u);
  EXPECT_FALSE(rotate->machineID);

  for (const char* text : {R"({"action":"Rotate"})", R"({"action":"rotate","displayID":-1})", R"({})",
                           R"({"action":"rotate","degrees":"90"})"}) {
    EXPECT_FALSE(json::decode<DisplayRotationChange>(text)) << text;
  }
  EXPECT_FALSE(json::decode<DisplayRotationSnapshot>(R"({"machineID":"M","displays":[{"uuid":"U","number":1}]})"));
}

TEST(DisplayRotationTest, ShortcutsFromRawValues) {
  EXPECT_FALSE(DisplayRotationShortcuts::fromRawValue(0));
  EXPECT_FALSE(DisplayRotationShortcuts::fromRawValue(6));
  EXPECT_EQ(DisplayRotationShortcuts::fromRawValue(5), DisplayRotationShortcut::resetAll);
  EXPECT_EQ(DisplayRotationShortcuts::degrees(DisplayRotationShortcut::resetAll), std::nullopt);
  EXPECT_EQ(DisplayRotationShortcuts::degrees(DisplayRotationShortcut::left), 270);
  EXPECT_EQ(DisplayRotationShortcuts::label(DisplayRotationShortcut::right), "⌃⌥→");
}

}  // namespace
}  // namespace tw
