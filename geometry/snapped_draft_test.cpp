#include "geometry/snapped_draft.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "model/testing_screens.hpp"
#include "geometry/testing_messages.hpp"

namespace tw::ApplyLayout {
namespace {

using testing::makePrimaryScreen;
using testing::makeScreen;

constexpr char kNoAttachment[] = "기존 배치를 유지하며 화면을 붙일 수 없습니다.";

// A screen of a Mac without a helper, placed on that Mac at `local`.
Screen helperless(const std::string& device, const std::string& uuid, Frame frame, Frame local) {
  Screen s = makeScreen(device, uuid, frame);
  s.helperAvailable = false;
  s.localFrame = local;
  return s;
}

using Result = Expected<std::vector<Screen>, QuorvaneError>;

std::string snapFailureOf(const Result& result) { return result ? "snapped" : result.error().message; }

// The draft snapped against itself as the baseline: nothing counts as dragged.
Result snapped(const std::vector<Screen>& draft, const std::optional<std::string>& anchor = std::nullopt) {
  return snappedDraft(draft, draft, anchor);
}

TEST(SnappedDraftTest, TheAnchorMacStaysAndTheOtherAttaches) {
  const std::vector<Screen> draft = {makePrimaryScreen("A", "U1", {0, 0, 100, 100}), makePrimaryScreen("B", "V1", {500, 0, 100, 100})};
  const auto toA = snapped(draft, "A");
  ASSERT_TRUE(toA) << toA.error().message;
  EXPECT_EQ((*toA)[0], draft[0]);
  EXPECT_EQ((*toA)[1].frame, (Frame{100, 0, 100, 100}));

  const auto toB = snapped(draft, "B");
  ASSERT_TRUE(toB) << toB.error().message;
  EXPECT_EQ((*toB)[0].frame, (Frame{400, 0, 100, 100}));
  EXPECT_EQ((*toB)[1], draft[1]);
}

TEST(SnappedDraftTest, ValidDraftComesBackUnchanged) {
  const std::vector<Screen> draft = {makePrimaryScreen("A", "U1", {0, 0, 100, 100}), makePrimaryScreen("B", "V1", {100, 0, 100, 100})};
  const auto result = snapped(draft);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, draft);
}

TEST(SnappedDraftTest, DraggedScreenIsRecoveredBesideItsOwnMacFirst) {
  const std::vector<Screen> baseline = {makePrimaryScreen("A", "U1", {0, 0, 100, 100}), makeScreen("A", "U2", {100, 0, 100, 100}),
                                        makePrimaryScreen("B", "V1", {0, 100, 100, 100})};
  std::vector<Screen> draft = baseline;
  draft[1].frame = {250, 30, 100, 100};
  const auto result = snappedDraft(draft, baseline, std::nullopt);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, baseline);
}

TEST(SnappedDraftTest, WhichGroupStaysInPlace) {
  const Screen u1 = makePrimaryScreen("A", "U1", {0, 0, 100, 100});
  const Screen u2 = makeScreen("A", "U2", {0, 100, 100, 100});
  const Screen v1 = makePrimaryScreen("B", "V1", {500, 0, 100, 100});

  // More connected screens outweigh the anchor.
  const auto larger = snapped({u1, u2, v1}, "B");
  ASSERT_TRUE(larger) << larger.error().message;
  EXPECT_EQ((*larger)[0], u1);
  EXPECT_EQ((*larger)[2].frame, (Frame{100, 0, 100, 100}));

  // At equal size the group unchanged since the baseline outweighs the anchor.
  std::vector<Screen> baseline = {u1, v1};
  baseline[0].frame.x = -50;
  const auto established = snappedDraft({u1, v1}, baseline, "A");
  ASSERT_TRUE(established) << established.error().message;
  EXPECT_EQ((*established)[0].frame, (Frame{400, 0, 100, 100}));
  EXPECT_EQ((*established)[1], v1);
}

TEST(SnappedDraftTest, ScreensOfTwoMacsSharingOnePointAreSeparateGroups) {
  const std::vector<Screen> draft = {makePrimaryScreen("A", "U1", {0, 0, 100, 100}), makePrimaryScreen("B", "V1", {100, 99, 100, 100})};
  const auto result = snapped(draft, "A");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ((*result)[1].frame, (Frame{100, 98, 100, 100}));
}

TEST(SnappedDraftTest, HelperlessMacMovesAsOneBlockWithItsDisconnectedScreens) {
  Screen gone = helperless("H", "D", {600, 0, 100, 100}, {100, 0, 100, 100});
  gone.connected = false;
  const std::vector<Screen> draft = {makePrimaryScreen("A", "U1", {0, 0, 100, 100}), makeScreen("A", "U2", {0, 100, 100, 100}),
                                     helperless("H", "P", {500, 0, 100, 100}, {0, 0, 100, 100}), gone};
  const auto result = snapped(draft);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ((*result)[2].frame, (Frame{100, 0, 100, 100}));
  EXPECT_EQ((*result)[3].frame, (Frame{200, 0, 100, 100}));
}

TEST(SnappedDraftTest, DisconnectedScreensOfHelperMacsStayAndBlock) {
  Screen gone = makeScreen("A", "X", {100, 0, 100, 100});
  gone.connected = false;
  const std::vector<Screen> draft = {makePrimaryScreen("A", "U1", {0, 0, 100, 100}), makeScreen("A", "U2", {0, 100, 100, 100}),
                                     gone, makePrimaryScreen("B", "V1", {500, 0, 100, 100})};
  const auto result = snapped(draft);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ((*result)[2], gone);
  EXPECT_EQ((*result)[3].frame, (Frame{100, 100, 100, 100}));
}

TEST(SnappedDraftTest, Refusals) {
  const Screen u1 = makePrimaryScreen("A", "U1", {0, 0, 100, 100});
  const Screen v1 = makePrimaryScreen("B", "V1", {500, 0, 100, 100});
  const Screen p = helperless("H", "P", {0, 100, 100, 100}, {0, 0, 100, 100});

  EXPECT_EQ(snapFailureOf(snapped({u1, v1, v1}, "A")), testing::kUnusable);
  // Pulled 150 pt apart from where the Mac has them.
  EXPECT_EQ(snapFailureOf(snapped({u1, p, helperless("H", "Q", {250, 100, 100, 100}, {100, 0, 100, 100})})),
            "H에는 도우미가 없어 화면을 함께 이동해야 합니다.");
  // One point apart passes the helper check, but nothing may close the gap.
  EXPECT_EQ(snapFailureOf(snapped({u1, p, helperless("H", "Q", {101, 100, 100, 100}, {100, 0, 100, 100})})),
            kNoAttachment);
}

TEST(SnappedDraftTest, SearchGivesUpAfterItsStepBudget) {
  // A helperless Mac whose own screens can never meet fails every branch
  // once it is placed. Three loose screens give some 300,000 branches to
  // try; the budget ends the search long before that.
  std::vector<Screen> draft = {makePrimaryScreen("A", "U1", {0, 0, 100, 100}), makeScreen("A", "U2", {100, 0, 100, 100}),
                               makeScreen("A", "U3", {200, 0, 100, 100}),
                               helperless("H", "P", {0, 1000, 100, 100}, {0, 0, 100, 100}),
                               helperless("H", "Q", {101, 1000, 100, 100}, {100, 0, 100, 100})};
  for (int i = 0; i < 3; ++i) {
    const std::string device = "M" + std::to_string(i);
    draft.push_back(makePrimaryScreen(device, "S", {i * 300.0, 3000, 100 + i * 10.0, 100}));
  }
  EXPECT_EQ(snapFailureOf(snapped(draft)), kNoAttachment);
}

}  // namespace
}  // namespace tw::ApplyLayout
