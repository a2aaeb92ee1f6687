#include "geometry/draft_recovery.hpp"

#include <gtest/gtest.h>

#include <string>

#include "model/testing_screens.hpp"
#include "geometry/testing_messages.hpp"

namespace tw::ApplyLayout {
namespace {

using testing::makePrimaryScreen;
using testing::makeScreen;

constexpr char kNoPlace[] = "이 Mac의 화면을 연결할 수 있는 위치가 없습니다.";

std::string failureOf(const Expected<std::vector<Screen>, QuorvaneError>& result) {
  return result ? "recovered" : result.error().message;
}

TEST(DraftRecoveryTest, DraggedScreenReturnsCentredBesideItsOwnMac) {
  Screen gone = makeScreen("A", "U3", {900, 900, 50, 50});
  gone.connected = false;
  const std::vector<Screen> draft = {makePrimaryScreen("A", "U1", {0, 0, 100, 100}), makeScreen("A", "U2", {300, 0, 100, 101}),
                                     gone};
  // The disconnected screen is named too, but only connected ones move.
  const auto recovered = recoveredDraft(draft, {"A/U2", "A/U3"});
  ASSERT_TRUE(recovered) << recovered.error().message;
  // Centred on a 100-pt edge, a 101-pt screen's top rounds half away from zero.
  EXPECT_EQ((*recovered)[1].frame, (Frame{100, -1, 100, 101}));
  EXPECT_EQ((*recovered)[1].localFrame, draft[1].localFrame);
  EXPECT_EQ((*recovered)[0], draft[0]);
  EXPECT_EQ((*recovered)[2], draft[2]);
}

TEST(DraftRecoveryTest, DraggedScreensOfOneMacMoveTogether) {
  const std::vector<Screen> draft = {makePrimaryScreen("A", "U1", {0, 0, 100, 100}), makeScreen("A", "U2", {300, 0, 100, 100}),
                                     makeScreen("A", "U3", {400, 0, 100, 100})};
  const auto recovered = recoveredDraft(draft, {"A/U2", "A/U3"});
  ASSERT_TRUE(recovered) << recovered.error().message;
  EXPECT_EQ((*recovered)[1].frame, (Frame{100, 0, 100, 100}));
  EXPECT_EQ((*recovered)[2].frame, (Frame{200, 0, 100, 100}));
}

TEST(DraftRecoveryTest, DraftThatHoldsForEveryMacComesBackUnchanged) {
  // The Macs do not meet, but recovery only asks that each Mac holds.
  const std::vector<Screen> draft = {makePrimaryScreen("A", "U1", {0, 0, 100, 100}), makePrimaryScreen("B", "V1", {500, 0, 100, 100})};
  const auto recovered = recoveredDraft(draft, {"B/V1"});
  ASSERT_TRUE(recovered);
  EXPECT_EQ(*recovered, draft);
}

TEST(DraftRecoveryTest, KeepingTheExternalsInPlaceComesFirst) {
  Screen builtIn = makeScreen("A", "B", {0, 0, 500, 400});
  builtIn.physicalID = "builtin:A";
  // The external was dragged away; the built-in follows it, not the reverse.
  const std::vector<Screen> draft = {makePrimaryScreen("A", "E", {3000, 0, 1000, 1000}), builtIn};
  const auto recovered = recoveredDraft(draft, {"A/E"});
  ASSERT_TRUE(recovered) << recovered.error().message;
  EXPECT_EQ((*recovered)[0].frame, draft[0].frame);
  EXPECT_EQ((*recovered)[1].frame, (Frame{2500, 300, 500, 400}));
}

TEST(DraftRecoveryTest, Refusals) {
  const Screen u1 = makePrimaryScreen("A", "U1", {0, 0, 100, 100});
  const Screen u2 = makeScreen("A", "U2", {300, 0, 100, 100});
  const Screen v1 = makePrimaryScreen("B", "V1", {0, 100, 100, 100});
  const Screen v2 = makeScreen("B", "V2", {300, 100, 100, 100});
  Screen helperlessU2 = u2;
  helperlessU2.helperAvailable = false;
  helperlessU2.localFrame.x = 100;  // where the Mac itself has it
  Screen gone = makeScreen("A", "U4", {900, 900, 100, 100});
  gone.connected = false;
  Screen overlapping = u2;
  overlapping.frame.x = 50;
  std::vector<Screen> crowd;
  for (int i = 0; i < 129; ++i) crowd.push_back(makeScreen("A", "S" + std::to_string(i), {i * 100.0, 0, 100, 100}));

  const struct {
    const char* name;
    std::vector<Screen> draft;
    std::set<std::string> moving;
    std::string failure;
  } cases[] = {
      {"duplicate ids", {u1, u2, u2}, {"A/U2"}, testing::kUnusable},
      {"overlap", {u1, overlapping}, {"A/U2"}, testing::kOverlap},
      {"more screens than an arrangement holds", crowd, {"A/S1"}, testing::kUnusable},
      {"two Macs dragged", {u1, u2, v1, v2}, {"A/U2", "B/V2"}, kNoPlace},
      {"helperless Mac", {u1, helperlessU2}, {"A/U2"}, kNoPlace},
      {"nothing dragged", {u1, u2}, {}, kNoPlace},
      {"only a disconnected screen dragged", {u1, u2, gone}, {"A/U4"}, kNoPlace},
  };
  for (const auto& c : cases) EXPECT_EQ(failureOf(recoveredDraft(c.draft, c.moving)), c.failure) << c.name;
}

}  // namespace
}  // namespace tw::ApplyLayout
