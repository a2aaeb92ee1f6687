#include "contracts/display_layout.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

// A landscape display at the origin and a portrait one beside it, then the
// command line that recreates them.
std::string layoutListing(const std::string& command) {
  return "Persistent screen id: AAAA-1\n"
         "Contextual screen id: 1\n"
         "Type: 24 inch external screen\n"
         "Rotation: 0\n"
         "\n"
         "Persistent screen id: BBBB-2\n"
         "Contextual screen id: 2\n"
         "Rotation: 90 extra words\n"
         "\n" +
         command + "\n";
}

const std::string kLayoutArgumentA = "id:AAAA-1 res:1920x1080 hz:60 enabled:true origin:(0,0) degree:0";
const std::string kLayoutArgumentB = "id:BBBB-2 res:1080x1920 enabled:true origin:(1920,-420) degree:90";

DisplayLayout twoDisplayLayout(const std::vector<std::string>& arguments = {kLayoutArgumentA, kLayoutArgumentB}) {
  std::string command = "displayplacer";
  for (const auto& argument : arguments) command += " \"" + argument + "\"";
  auto layout = DisplayLayout::parse(layoutListing(command));
  EXPECT_TRUE(layout) << layout.error().message;
  return layout ? *layout : DisplayLayout{};
}

std::string rotatorError(const Expected<DisplayRotationPlan, ScreenRotatorCoreError>& plan) {
  return plan ? "" : plan.error().message;
}

TEST(DisplayLayoutTest, ReadsCompleteDisplayBlocksAndTheLastCommandLine) {
  const auto layout = DisplayLayout::parse(
      "Contextual screen id: 9\nRotation: 180\n"  // before any block
      "Persistent screen id: AAAA-1\n\tContextual screen id:\u00a01 \nRotation: 0\n"
      "Persistent screen id: BBBB-2\nContextual screen id: 2\nType: Projector\nRotation: 90 extra words\n"
      "Persistent screen id: CCCC-3\nContextual screen id: 3\n"             // no rotation
      "Persistent screen id: DDDD-4\nContextual screen id: 4 more\nRotation: 0\n"  // a number with more text
      "Persistent screen id: \nContextual screen id: 5\nRotation: 0\n"       // no persistent id
      "Persistent screen id: EEEE-6\nContextual screen id: 6\nRotation:\n"   // an empty rotation
      "displayplacer \"id:old enabled:true\"\n"
      "  displayplacer \"id:AAAA-1 origin:(0,0)\" \"id:BBBB-2 origin:(1920,0)\"\n"
      "Unrelated trailing text\n");
  ASSERT_TRUE(layout) << layout.error().message;
  EXPECT_EQ(layout->displays, (std::vector<DisplayDescriptor>{{"AAAA-1", 1, "Display", 0}, {"BBBB-2", 2, "Projector", 90}}));
  EXPECT_EQ(layout->configurationArguments, (std::vector<std::string>{"id:AAAA-1 origin:(0,0)", "id:BBBB-2 origin:(1920,0)"}));

  struct Case {
    std::string listing;
    std::string error;
  };
  const Case failures[] = {
      {layoutListing("displayplacer id:AAAA-1 enabled:true"), "현재 디스플레이 배치 명령을 해석할 수 없습니다."},
      {layoutListing("displayplacer \"\""), "현재 디스플레이 배치 명령을 해석할 수 없습니다."},
      {"Persistent screen id: AAAA-1\nContextual screen id: 1\ndisplayplacer \"id:AAAA-1\"\n",
       "연결된 디스플레이 정보를 읽을 수 없습니다."},
      {"", "연결된 디스플레이 정보를 읽을 수 없습니다."},
      {layoutListing("run: displayplacer \"id:AAAA-1\""), "현재 디스플레이 배치를 읽을 수 없습니다."},
  };
  for (const auto& c : failures) {
    const auto failed = DisplayLayout::parse(c.listing);
    ASSERT_FALSE(failed) << c.listing;
    EXPECT_EQ(failed.error().message, c.error) << c.listing;
  }
}

TEST(DisplayLayoutTest, LooksUpDisplaysAndArguments) {
  const DisplayLayout layout = twoDisplayLayout();
  EXPECT_EQ(layout.descriptor("bbbb-2")->persistentID, "BBBB-2");
  EXPECT_EQ(layout.descriptor(uint32_t{1})->persistentID, "AAAA-1");
  EXPECT_FALSE(layout.descriptor(uint32_t{7}));
  EXPECT_EQ(layout.configurationArgument("BBBB-2"), kLayoutArgumentB);
  EXPECT_FALSE(layout.configurationArgument("bbbb-2"));  // arguments compare exactly
  EXPECT_EQ(layout.origin("BBBB-2"), (DisplayOrigin{1920, -420}));
  EXPECT_EQ(layout.displaySetKey(), "AAAA-1|BBBB-2");
  EXPECT_EQ(layout.uniformRotation(), std::nullopt);
  EXPECT_TRUE(layout.configurationArgumentsAreFullyEnabled());
  EXPECT_EQ(layout.primaryPersistentID(), "AAAA-1");

  // Two displays at (0, 0), a mirrored main display, or a disabled one: no primary.
  const std::string secondAtZero = "id:BBBB-2 enabled:true origin:( 0 , 0 )";
  EXPECT_FALSE(twoDisplayLayout({kLayoutArgumentA, secondAtZero}).primaryPersistentID());
  const DisplayLayout mirrored = twoDisplayLayout({"id:AAAA-1+BBBB-2 enabled:true origin:(0,0)"});
  EXPECT_FALSE(mirrored.primaryPersistentID());
  EXPECT_EQ(DisplayLayout::configuredDisplayIDs(mirrored.configurationArguments),
            (std::set<std::string>{"AAAA-1", "BBBB-2"}));
  const DisplayLayout disabled = twoDisplayLayout({"id:AAAA-1 enabled:false origin:(0,0)", kLayoutArgumentB});
  EXPECT_FALSE(disabled.configurationArgumentsAreFullyEnabled());
  EXPECT_FALSE(disabled.primaryPersistentID());

  // An origin reads only when it is stated exactly once and its numbers read.
  for (const char* argument : {"id:A origin:(1,2) origin:(3,4)", "id:A origin:(1, 99999999999999999999)",
                               "id:A origin:(+1,2)", "id:A"}) {
    EXPECT_FALSE(DisplayLayout::argumentOrigin(argument)) << argument;
  }
}

TEST(DisplayLayoutTest, RotationPlansChangeOnlyTheTargetsDegreeAndItsShape) {
  const DisplayLayout layout = twoDisplayLayout();
  const auto turned = layout.makeRotationPlan(1, "aaaa-1", 90);
  ASSERT_TRUE(turned) << turned.error().message;
  EXPECT_EQ(*turned, (DisplayRotationPlan{"AAAA-1", 90,
                                          {"id:AAAA-1 res:1080x1920 hz:60 enabled:true origin:(0,0) degree:90",
                                           kLayoutArgumentB}}));
  // Portrait to portrait keeps the resolution.
  EXPECT_EQ(layout.makeRotationPlan(2, "BBBB-2", 270)->arguments,
            (std::vector<std::string>{kLayoutArgumentA,
                                      "id:BBBB-2 res:1080x1920 enabled:true origin:(1920,-420) degree:270"}));

  // Arguments without a degree gain one, set to the listed rotation for the
  // other displays; an argument stating another rotation than the listing's
  // is measured by what it states.
  const DisplayLayout bare = twoDisplayLayout({"id:AAAA-1 res:1920x1080 enabled:true origin:(0,0)",
                                               "id:BBBB-2 res:1920x1080 enabled:true origin:(1920,0) degree:0"});
  EXPECT_EQ(bare.makeResetPlan("AAAA-1")->arguments,
            (std::vector<std::string>{"id:AAAA-1 res:1920x1080 enabled:true origin:(0,0) degree:0",
                                      "id:BBBB-2 res:1080x1920 enabled:true origin:(1920,0) degree:90"}));

  // A mirror set is carried through unchanged and cannot be turned.
  const std::string mirrorSet = "id:BBBB-2+CCCC-3 res:1920x1080 enabled:true origin:(1920,0) degree:0";
  const DisplayLayout mirrored = twoDisplayLayout({kLayoutArgumentA, mirrorSet});
  EXPECT_EQ(mirrored.makeRotationPlan(1, "AAAA-1", 180)->arguments[1], mirrorSet);

  const DisplayLayout disabled = twoDisplayLayout({kLayoutArgumentA, "id:BBBB-2 origin:(1920,0)"});
  const DisplayLayout placeless = twoDisplayLayout({kLayoutArgumentA, "id:BBBB-2 enabled:true"});
  const DisplayLayout unconfigured = twoDisplayLayout({kLayoutArgumentA});
  struct Case {
    const char* what;
    Expected<DisplayRotationPlan, ScreenRotatorCoreError> plan;
    std::string error;
  };
  const Case cases[] = {
      {"45 degrees", layout.makeRotationPlan(1, "AAAA-1", 45), "지원하지 않는 회전 각도입니다."},
      {"another display under the pointer", layout.makeRotationPlan(2, "AAAA-1", 90),
       "마우스가 있는 디스플레이를 찾을 수 없습니다."},
      {"an unknown display", layout.makeRotationPlan(1, "ZZZZ-9", 90), "마우스가 있는 디스플레이를 찾을 수 없습니다."},
      {"no argument", unconfigured.makeRotationPlan(2, "BBBB-2", 0), "대상 디스플레이의 현재 구성을 찾을 수 없습니다."},
      {"a mirrored display", mirrored.makeRotationPlan(2, "BBBB-2", 0), "미러링된 디스플레이는 안전하게 회전할 수 없습니다."},
      {"a disabled display", disabled.makeRotationPlan(2, "BBBB-2", 0), "대상 디스플레이가 현재 활성 상태가 아닙니다."},
      {"no origin", placeless.makeRotationPlan(2, "BBBB-2", 0), "대상 디스플레이의 위치 정보를 확인할 수 없습니다."},
      {"reset of an unknown display", layout.makeResetPlan("ZZZZ-9"), "복원할 디스플레이를 찾을 수 없습니다."},
      {"reset without argument", unconfigured.makeResetPlan("BBBB-2"), "복원할 디스플레이의 현재 구성을 찾을 수 없습니다."},
      {"reset of a disabled mirror set",
       twoDisplayLayout({kLayoutArgumentA, "id:BBBB-2+CCCC-3 origin:(1,1)"}).makeResetPlan("BBBB-2"),
       "복원할 디스플레이가 현재 활성 상태가 아닙니다."},
      {"reset of a mirror set", mirrored.makeResetPlan("BBBB-2"), "미러링된 디스플레이는 안전하게 복원할 수 없습니다."},
      {"reset without origin", placeless.makeResetPlan("BBBB-2"), "복원할 디스플레이의 위치 정보를 확인할 수 없습니다."},
  };
  for (const auto& c : cases) EXPECT_EQ(rotatorError(c.plan), c.error) << c.what;
}

}  // namespace
}  // namespace tw
