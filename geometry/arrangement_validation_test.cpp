#include "geometry/arrangement_validation.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "model/testing_screens.hpp"
#include "geometry/testing_messages.hpp"

namespace tw::ApplyLayout {
namespace {

using testing::makeScreen;

constexpr char kDisconnected[] = "Mac 사이의 화면 가장자리가 맞닿도록 배치해 주세요.";

std::string outcome(const std::vector<Screen>& screens) {
  auto result = validate(screens);
  return result ? "valid" : result.error().message();
}

template <class Result>
std::string outcomeOf(const Result& result) {
  return result ? "valid" : result.error().message;
}

// Mac A with two displays side by side and Mac B to the right of them.
std::vector<Screen> threeInARow() {
  std::vector<Screen> screens = {makeScreen("A", "1", {0, 0, 100, 100}), makeScreen("A", "2", {100, 0, 100, 100}),
                                 makeScreen("B", "3", {200, 0, 100, 100})};
  screens[1].primary = true;
  screens[2].primary = true;
  return screens;
}

TEST(ArrangementValidationTest, AcceptsThreeInARowAndTrivialLists) {
  EXPECT_EQ(outcome(threeInARow()), "valid");
  EXPECT_EQ(outcome({}), "valid");
  // Only disconnected screens: rectangles and identities are checked, nothing is planned.
  auto apart = threeInARow();
  for (auto& s : apart) s.connected = false;
  apart[2].frame.x = 5000;
  EXPECT_EQ(outcome(apart), "valid");
}

TEST(ArrangementValidationTest, RefusesAsItsTableSays) {
  const struct {
    const char* what;
    void (*change)(std::vector<Screen>&);
    const char* message;
  } cases[] = {
      {"same id, different frames, one disconnected",
       [](auto& s) {
         s.push_back(s[0]);
         s.back().frame.y = 500;
         s.back().connected = false;
       },
       testing::kUnusable},
      {"zero width", [](auto& s) { s[2].frame.width = 0; }, testing::kUnusable},
      {"negative local height", [](auto& s) { s[1].localFrame.height = -1; }, testing::kUnusable},
      {"non-finite x", [](auto& s) { s[1].frame.x = NAN; }, testing::kUnusable},
      {"more screens than the bound",
       [](auto& s) {
         for (int i = 0; i < 126; ++i) s.push_back(makeScreen("C", std::to_string(i), {300.0 + 100 * i, 0, 100, 100}));
       },
       testing::kUnusable},
      {"0.5-pt overlap between Macs", [](auto& s) { s[2].frame = s[2].frame.offset(-0.5, 0.5); }, testing::kOverlap},
      {"0.5-pt overlap with a disconnected screen",
       [](auto& s) {
         s[2].connected = false;
         s[2].frame = s[2].frame.offset(-0.5, 0.5);
       },
       testing::kOverlap},
      {"1-pt gap within a Mac", [](auto& s) { s[0].frame.x = -1; }, testing::kApart},
      {"corner-only touch within a Mac", [](auto& s) { s[0].frame = {-100, 100, 100, 100}; }, testing::kApart},
      {"relative offset rounds away from zero into a gap", [](auto& s) { s[0].frame = {100, 100.5, 100, 100}; },
       testing::kApart},
      {"relative offset beyond Int32",
       [](auto& s) { s[0].frame.x = -2147483648.0 - 100; },  // −2147483748 pt from the primary
       "디스플레이 사이의 거리가 너무 큽니다."},
      {"Macs meeting at a corner", [](auto& s) { s[2].frame.y = 100; }, kDisconnected},
      {"Macs 0.5 pt apart along 100 pt: the planner accepts, contact does not",
       [](auto& s) { s[2].frame.x = 200.5; }, kDisconnected},
  };
  for (const auto& c : cases) {
    auto screens = threeInARow();
    c.change(screens);
    EXPECT_EQ(outcome(screens), c.message) << c.what;
  }
}

TEST(ArrangementValidationTest, BoundaryValuesThatPass) {
  auto screens = threeInARow();
  screens[1].localFrame.x = NAN;  // a local position is not part of the rectangle check
  screens[2].frame.x = 200 - 1e-10;  // overlap within the tolerance
  EXPECT_EQ(outcome(screens), "valid");
  EXPECT_EQ(outcome(std::vector<Screen>(screens.begin(), screens.begin() + 2)), "valid");  // one Mac

  auto bounded = threeInARow();
  for (int i = 0; i < 125; ++i) bounded.push_back(makeScreen("C", std::to_string(i), {300.0 + 100 * i, 0, 100, 100}));
  EXPECT_EQ(bounded.size(), kMaxArrangementScreens);
  EXPECT_EQ(outcome(bounded), "valid");

  // 2147483647 fits, 2147483648 does not.
  std::vector<Screen> far = {makeScreen("A", "1", {0, 0, 1, 1}), makeScreen("A", "2", {2147483647, 0, 1, 1})};
  far[0].primary = true;
  EXPECT_EQ(outcomeOf(validateDevice(far, false)), "valid");
  far[1].frame.x = 2147483648.0;
  EXPECT_EQ(outcomeOf(validateDevice(far, false)), "디스플레이 사이의 거리가 너무 큽니다.");
}

// Mac H without a helper: three displays in a row whose local frames match.
std::vector<Screen> helperless() {
  std::vector<Screen> screens = {makeScreen("H", "1", {0, 0, 100, 100}), makeScreen("H", "2", {100, 0, 100, 100}),
                                 makeScreen("H", "3", {200, 0, 100, 100})};
  for (auto& s : screens) {
    s.helperAvailable = false;
    s.macName = "도우미 없는 Mac";
  }
  return screens;
}

TEST(ArrangementValidationTest, HelperlessMacMovesTogetherWithinOnePoint) {
  const char* const kTogether = "도우미 없는 Mac에는 도우미가 없어 화면을 함께 이동해야 합니다.";
  const struct {
    const char* what;
    double dx0, dx1, dx2;
    const char* message;
  } cases[] = {
      {"all moved by the same amount", 37, 37, 37, "valid"},
      {"one moved by exactly 1 pt relative to the others", 0, 0, 1.0, testing::kApart},
      {"one moved by 1.01 pt", 0, 0, 1.01, kTogether},
  };
  for (const auto& c : cases) {
    auto screens = helperless();
    screens[0].frame.x += c.dx0;
    screens[1].frame.x += c.dx1;
    screens[2].frame.x += c.dx2;
    EXPECT_EQ(outcome(screens), c.message) << c.what;
  }
  // With editableOnly, a helperless Mac skips the native check but not the helper check.
  auto gap = helperless();
  gap[2].frame.x += 1.0;
  EXPECT_EQ(outcomeOf(validateNativeDraft(gap, true)), "valid");
  gap[2].frame.x += 0.01;
  EXPECT_EQ(outcomeOf(validateNativeDraft(gap, true)), kTogether);
}

TEST(ArrangementValidationTest, ReferenceIsThePrimaryEvenWhenAnotherSortsFirst) {
  // Relative to the middle (primary) screen both outer ones drift 0.8 pt;
  // relative to the first in screen order the last would drift 1.6 pt.
  auto screens = helperless();
  screens[1].primary = true;
  screens[0].frame.x -= 0.8;
  screens[2].frame.x += 0.8;
  EXPECT_EQ(outcomeOf(validateDevice(screens, false)), "valid");
  screens[1].primary = false;
  EXPECT_EQ(outcomeOf(validateDevice(screens, false)), "도우미 없는 Mac에는 도우미가 없어 화면을 함께 이동해야 합니다.");
}

}  // namespace
}  // namespace tw::ApplyLayout
