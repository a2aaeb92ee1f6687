#include "routing/native/routing_native_titlebar_policy.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tw {
namespace {

constexpr Frame kWindow{100, 100, 360, 200};
constexpr Frame kClose{108, 106, 14, 14};

struct Press {
  const char* name;
  RoutingNativePoint point;
  Frame close = kClose;
  std::string role = "AXWindow";
  bool isWindowHit = true;
  bool isTitleElement = false;
  bool expected = false;
};

TEST(RoutingNativeTitlebarPolicyTest, OnlyPressesOnTheTitleStripOfAStandardWindowDrag) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Press> presses = {
      {"window element in the strip", {195, 110}, kClose, "AXWindow", true, false, true},
      {"title text in the strip", {300, 104}, kClose, "AXStaticText", false, true, true},
      {"left strip edge", {190, 103}, kClose, "AXWindow", true, false, true},
      {"over the window buttons", {180, 110}},
      {"against the right edge", {440, 110}},
      {"just inside the right margin", {435.5, 110}, kClose, "AXWindow", true, false, true},
      {"below the strip", {195, 130}},
      {"above the strip", {195, 102.5}},
      {"below a tall close button's strip", {195, 122}, {108, 104, 14, 14}},
      {"static text that is not the title", {195, 110}, kClose, "AXStaticText", false, false},
      {"window hit of another role", {195, 110}, kClose, "AXGroup", true, false},
      {"title element of the window role", {195, 110}, kClose, "AXWindow", false, true},
      {"close button 30 wide", {195, 110}, {108, 106, 30, 14}},
      {"close button 60 points in", {195, 110}, {160, 106, 14, 14}},
      {"close button too small", {195, 110}, {108, 106, 7, 14}},
      {"close button at the very left", {195, 110}, {102, 106, 14, 14}},
      {"close button below the corner", {195, 110}, {108, 130, 14, 14}},
      {"close button not valid", {195, 110}, {108, 106, nan, 14}},
      {"point not finite", {nan, 110}},
  };
  for (const auto& press : presses) {
    EXPECT_EQ(RoutingNativeTitlebarPolicy::accepts(press.point, kWindow, press.close, press.role, press.isWindowHit,
                                                   press.isTitleElement, true, false, false, true),
              press.expected)
        << press.name;
  }
}

TEST(RoutingNativeTitlebarPolicyTest, AWindowThatCannotMoveRefusesEvenAGoodPress) {
  const RoutingNativePoint good{195, 110};
  const auto accepts = [&](bool standard, bool fullscreen, bool minimized, bool settable, Frame window = kWindow) {
    return RoutingNativeTitlebarPolicy::accepts(good, window, kClose, "AXWindow", true, false, standard, fullscreen,
                                                minimized, settable);
  };
  EXPECT_TRUE(accepts(true, false, false, true));
  EXPECT_FALSE(accepts(false, false, false, true));
  EXPECT_FALSE(accepts(true, true, false, true));
  EXPECT_FALSE(accepts(true, false, true, true));
  EXPECT_FALSE(accepts(true, false, false, false));
  EXPECT_FALSE(accepts(true, false, false, true, {100, 100, 360, 2000000}));  // beyond the coordinate limit
}

}  // namespace
}  // namespace tw
