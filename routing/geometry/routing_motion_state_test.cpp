#include "routing/geometry/routing_motion_state.hpp"

#include <gtest/gtest.h>

#include "routing/geometry/testing_routing_displays.hpp"

namespace tw {
namespace {

using testing::routingDisplay;

constexpr char kStateMismatch[] = "포인터 위치와 화면 설정이 일치하지 않습니다.";
constexpr char kLeftTheDisplays[] = "포인터가 확인된 화면 밖으로 이동했습니다.";

// A and B side by side on this Mac, O of another Mac below A.
const std::vector<RoutingDisplay> desk = {
    routingDisplay("A", "mac", {0, 0, 100, 100}),
    routingDisplay("B", "mac", {100, 0, 100, 100}),
    routingDisplay("O", "other", {0, 0, 100, 100}, {0, 100, 100, 100}),
};

TEST(RoutingMotionState, FollowsThePointerAcrossThisMacsDisplays) {
  RoutingMotionState state{"A", {90, 50}};
  const auto inside = state.advance({5, 0}, desk, "mac");
  ASSERT_TRUE(inside) << inside.error().message;
  EXPECT_EQ(inside->decision, RoutingDecision::unchanged());
  EXPECT_EQ(state, (RoutingMotionState{"A", {95, 50}}));

  const auto across = state.advance({10, 0}, desk, "mac");
  ASSERT_TRUE(across) << across.error().message;
  ASSERT_NE(across->decision.passage(), nullptr);
  EXPECT_EQ(state, (RoutingMotionState{"B", {105, 50}}));
  EXPECT_EQ(across->point, (Point{105, 50}));
}

TEST(RoutingMotionState, StaysOnThisMacAtAnotherMacsEdge) {
  RoutingMotionState state{"A", {50, 99}};
  const auto held = state.advance({0, 4}, desk, "mac");
  ASSERT_TRUE(held) << held.error().message;
  EXPECT_EQ(held->decision, RoutingDecision::blocked({50, 99.5}));
  EXPECT_EQ(state, (RoutingMotionState{"A", {50, 99.5}}));
}

TEST(RoutingMotionState, RefusesAPositionOffTheDisplaysAndKeepsItsOwn) {
  // A move too small to route carries the pointer past the edge.
  RoutingMotionState onEdge{"A", {100, 50}};
  const auto past = onEdge.advance({0.0000005, 0}, {desk[0]}, "mac");
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message, kLeftTheDisplays);
  EXPECT_EQ(onEdge, (RoutingMotionState{"A", {100, 50}}));

  for (const RoutingMotionState& mismatched :
       {RoutingMotionState{"O", {50, 50}}, RoutingMotionState{"Z", {50, 50}}, RoutingMotionState{"A", {100.5, 50}}}) {
    RoutingMotionState state = mismatched;
    const auto refused = state.advance({1, 0}, desk, "mac");
    ASSERT_FALSE(refused) << state.screenID;
    EXPECT_EQ(refused.error().message, kStateMismatch);
    EXPECT_EQ(state, mismatched);
  }

  RoutingMotionState state{"A", {50, 50}};
  const auto invalid = state.advance({1, 0}, {}, "mac");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "이동할 화면이 없습니다.");
}

}  // namespace
}  // namespace tw
