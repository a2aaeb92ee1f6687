#include "geometry/component_joining.hpp"

#include <gtest/gtest.h>

#include <string>

#include "model/testing_screens.hpp"
#include "geometry/testing_messages.hpp"

namespace tw::ApplyLayout {
namespace {

using testing::makePrimaryScreen;
using testing::makeScreen;


std::vector<Frame> framesOf(const std::vector<Screen>& screens) {
  std::vector<Frame> frames;
  for (const Screen& s : screens) frames.push_back(s.frame);
  return frames;
}

std::vector<Frame> joined(const std::vector<Screen>& screens, std::optional<std::string> anchor = std::nullopt) {
  auto result = connected(screens, anchor, /*preserveLargeDisplays=*/false);
  EXPECT_TRUE(result) << result.error().message();
  return result ? framesOf(*result) : std::vector<Frame>{};
}

std::string failureOf(const std::vector<Screen>& screens, bool preserveLargeDisplays = false) {
  auto result = connected(screens, std::nullopt, preserveLargeDisplays);
  return result ? "joined" : result.error().message();
}

TEST(ComponentJoiningTest, JoinsScreensOfOneMacToTheMainOne) {
  const std::vector<Screen> screens = {makePrimaryScreen("M", "U1", {0, 0, 100, 100}), makeScreen("M", "U2", {300, 0, 100, 100})};
  EXPECT_EQ(joined(screens), (std::vector<Frame>{{0, 0, 100, 100}, {100, 0, 100, 100}}));

  // The main screen's group stays even when it is listed last.
  const std::vector<Screen> reversed = {makeScreen("M", "U2", {300, 0, 100, 100}), makePrimaryScreen("M", "U1", {0, 0, 100, 100})};
  EXPECT_EQ(joined(reversed), (std::vector<Frame>{{100, 0, 100, 100}, {0, 0, 100, 100}}));
}

TEST(ComponentJoiningTest, OverlappingScreensOfOneMacArePlacedAnew) {
  const std::vector<Screen> screens = {makePrimaryScreen("M", "a", {0, 0, 100, 100}), makeScreen("M", "b", {50, 0, 100, 100}),
                                       makeScreen("M", "c", {60, 10, 100, 100})};
  const auto frames = joined(screens);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], screens[0].frame);
  // c's slot beside a is the cheaper one, so it goes first and b then goes above a.
  EXPECT_EQ(frames[1], (Frame{50, -100, 100, 100}));
  EXPECT_EQ(frames[2], (Frame{100, 10, 100, 100}));
}

TEST(ComponentJoiningTest, JoinsMacsToTheAnchorMac) {
  const std::vector<Screen> screens = {makePrimaryScreen("N", "n", {500, 40, 100, 100}), makePrimaryScreen("M", "m", {0, 0, 100, 100})};
  // Without an anchor the Mac with the smallest device key ("edid:M…") stays.
  EXPECT_EQ(joined(screens), (std::vector<Frame>{{100, 40, 100, 100}, {0, 0, 100, 100}}));
  EXPECT_EQ(joined(screens, "N"), (std::vector<Frame>{{500, 40, 100, 100}, {400, 0, 100, 100}}));
  EXPECT_EQ(joined(screens, "absent"), joined(screens));
}

TEST(ComponentJoiningTest, ValidArrangementComesBackUnchanged) {
  const std::vector<Screen> screens = {makePrimaryScreen("N", "n", {100, 40, 100, 100}), makePrimaryScreen("M", "m", {0, 0, 100, 100})};
  for (const char* anchor : {"M", "N"}) {
    const auto result = connected(screens, anchor, false);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, screens);
  }
}

TEST(ComponentJoiningTest, HelperlessMacMovesWholeWithItsDisconnectedScreens) {
  std::vector<Screen> screens = {makePrimaryScreen("M", "m", {0, 0, 100, 100}), makePrimaryScreen("H", "h1", {1000, 0, 100, 100}),
                                 makeScreen("H", "h2", {1100, 0, 100, 100}), makeScreen("H", "h3", {1000, 100, 50, 50})};
  for (int i = 1; i < 4; ++i) screens[i].helperAvailable = false;
  screens[3].connected = false;
  EXPECT_EQ(joined(screens, "M"), (std::vector<Frame>{
                                      {0, 0, 100, 100}, {100, 0, 100, 100}, {200, 0, 100, 100}, {100, 100, 50, 50}}));
}

TEST(ComponentJoiningTest, DisconnectedScreenMovesOnlyOutOfTheWay) {
  std::vector<Screen> screens = {makePrimaryScreen("M", "a", {0, 0, 100, 100}), makeScreen("M", "b", {300, 0, 100, 100}),
                                 makeScreen("M", "c", {500, 500, 80, 80})};
  screens[2].connected = false;
  EXPECT_EQ(joined(screens)[2], screens[2].frame);

  screens[2].frame = {120, 10, 80, 80};  // where b will land
  EXPECT_EQ(joined(screens)[2], (Frame{200, 10, 80, 80}));
}

TEST(ComponentJoiningTest, Refusals) {
  const std::vector<Screen> pair = {makePrimaryScreen("M", "a", {0, 0, 100, 100}), makeScreen("M", "b", {300, 0, 100, 100})};
  const struct {
    const char* what;
    void (*change)(std::vector<Screen>&);
    bool preserveLargeDisplays;
    const char* message;
  } cases[] = {
      {"duplicate id before a bad size",
       [](auto& s) {
         s.push_back(s[1]);
         s[0].localFrame.height = 0;
       },
       false, testing::kDuplicateIdentity},
      {"local frame of height 0", [](auto& s) { s[1].localFrame.height = 0; }, false, testing::kUnreadableFrame},
      {"infinite maxX", [](auto& s) { s[1].frame = {1e308, 0, 1e308, 100}; }, false, testing::kUnreadableFrame},
      {"externals apart while keeping them", [](auto&) {}, true, testing::kNoPlacement},
      {"joined, but not natively", [](auto& s) { s[0].localFrame.width = 80; }, false, testing::kApart},
      {"too many screens to search",
       [](auto& s) {
         for (int i = 0; i < 127; ++i) s.push_back(makeScreen("M", std::to_string(i), {0, 200.0 + 10 * i, 10, 10}));
       },
       false, testing::kUnusable},
  };
  for (const auto& c : cases) {
    auto screens = pair;
    c.change(screens);
    EXPECT_EQ(failureOf(screens, c.preserveLargeDisplays), c.message) << c.what;
  }
}

TEST(ComponentJoiningTest, KeepsExternalsWhenAsked) {
  Screen builtIn = makeScreen("M", "B", {3000, 0, 1512, 982});
  builtIn.physicalID = "builtin:X";
  const std::vector<Screen> screens = {makePrimaryScreen("M", "E", {0, 0, 1920, 1080}), builtIn};
  const auto result = connected(screens, "M", /*preserveLargeDisplays=*/true);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(framesOf(*result), (std::vector<Frame>{{0, 0, 1920, 1080}, {1920, 49, 1512, 982}}));
}

}  // namespace
}  // namespace tw::ApplyLayout
