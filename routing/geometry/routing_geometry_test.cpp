#include "routing/geometry/routing_geometry.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "routing/geometry/testing_routing_displays.hpp"

namespace tw {
namespace {

using testing::routingDisplay;
namespace geometry = RoutingGeometry;

constexpr char kNoDisplays[] = "이동할 화면이 없습니다.";
constexpr char kDuplicateID[] = "화면 식별자가 중복되어 있습니다.";
constexpr char kBadCoordinates[] = "화면 좌표가 올바르지 않습니다.";
constexpr char kOverlap[] = "화면이 겹쳐 있어 포인터 경로를 정할 수 없습니다.";
const double nan = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// The worked example: B stands 50 physical points right of A, touching it
// natively.
const RoutingDisplay a = routingDisplay("A", "mac", {0, 0, 100, 100});
const RoutingDisplay b = routingDisplay("B", "mac", {100, 0, 100, 100}, {150, 0, 100, 100});

TEST(RoutingGeometryValidate, ReportsTheFirstBrokenRule) {
  const struct {
    const char* name;
    std::vector<RoutingDisplay> displays;
    const char* message;  // none: valid
  } cases[] = {
      {"empty", {}, kNoDisplays},
      {"one id twice", {a, routingDisplay("A", "mac", {500, 0, 100, 100})}, kDuplicateID},
      {"width of one point", {routingDisplay("A", "mac", {0, 0, 1, 100})}, kBadCoordinates},
      {"empty id", {routingDisplay("", "mac", {0, 0, 100, 100})}, kBadCoordinates},
      {"empty device", {routingDisplay("A", "", {0, 0, 100, 100})}, kBadCoordinates},
      {"coordinate not a number", {routingDisplay("A", "mac", {nan, 0, 100, 100})}, kBadCoordinates},
      {"infinite physical height", {routingDisplay("A", "mac", {0, 0, 100, 100}, {0, 0, 100, infinity})}, kBadCoordinates},
      {"edge past the largest number", {routingDisplay("A", "mac", {1e308, 0, 1e308, 100})}, kBadCoordinates},
      {"physical overlap of 0.01",
       {a, routingDisplay("C", "other", {0, 0, 100, 100}, {99.99, 99.99, 100, 100})}, kOverlap},
      {"physical frames touching", {a, routingDisplay("C", "other", {0, 0, 100, 100}, {100, 0, 100, 100})}, nullptr},
      {"physical overlap of epsilon",
       {a, routingDisplay("C", "other", {0, 0, 100, 100}, {100 - 0.000001, 100 - 0.000001, 100, 100})}, nullptr},
      {"native overlap on two Macs", {a, routingDisplay("C", "other", {50, 50, 100, 100}, {100, 0, 100, 100})}, nullptr},
      {"native overlap on one Mac", {a, routingDisplay("C", "mac", {50, 50, 100, 100}, {100, 0, 100, 100})}, kOverlap},
  };
  for (const auto& c : cases) {
    const auto result = geometry::validate(c.displays);
    if (!c.message) {
      EXPECT_TRUE(result) << c.name << ": " << result.error().message;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().message, c.message) << c.name;
    }
  }
}

TEST(RoutingGeometryRoute, PassesToTheDisplayBeyondTheEdge) {
  EXPECT_EQ(geometry::route("A", {99, 50}, {4, 0}, {a, b}, "mac"),
            RoutingDecision::transition({"A", "B", RoutingEdge::right, RoutingEdge::left, {103, 50}, {100, 50}, {150, 50}}));
}

TEST(RoutingGeometryRoute, HoldsThePointerHalfAPointInsideWhereNothingLies) {
  EXPECT_EQ(geometry::route("A", {99, 50}, {4, 0}, {a}, "mac"), RoutingDecision::blocked({99.5, 50}));
  EXPECT_EQ(geometry::route("A", {99, 99.8}, {4, 0}, {a}, "mac"), RoutingDecision::blocked({99.5, 99.5}));
  // Ending exactly on the edge is leaving.
  EXPECT_EQ(geometry::route("A", {96, 50}, {4, 0}, {a}, "mac"), RoutingDecision::blocked({99.5, 50}));
  // A pointer a point outside is routed from its clamped position.
  EXPECT_EQ(geometry::route("A", {101, 50}, {4, 0}, {a}, "mac"), RoutingDecision::blocked({99.5, 50}));
}

TEST(RoutingGeometryRoute, LeavesWhatItCannotJudgeToTheCaller) {
  const struct {
    const char* name;
    std::string source;
    Point point;
    Point delta;
    std::vector<RoutingDisplay> displays;
  } cases[] = {
      {"stays inside", "A", {50, 50}, {4, 0}, {a, b}},
      {"a point and a half outside", "A", {101.5, 50}, {4, 0}, {a, b}},
      {"no movement beyond epsilon", "A", {99.9999995, 50}, {0.0000005, 0}, {a, b}},
      {"source on another Mac", "C", {99, 50}, {4, 0}, {a, routingDisplay("C", "other", {0, 0, 100, 100}, {0, 200, 100, 100})}},
      {"source missing", "Z", {99, 50}, {4, 0}, {a, b}},
      {"delta not finite", "A", {99, 50}, {infinity, 0}, {a, b}},
      {"point not a number", "A", {nan, 50}, {4, 0}, {a, b}},
      {"empty list", "A", {99, 50}, {4, 0}, {}},
      {"invalid list", "A", {99, 50}, {4, 0}, {a, routingDisplay("C", "mac", {0, 0, 100, 100}, {300, 0, 100, 100})}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(geometry::route(c.source, c.point, c.delta, c.displays, "mac", true), RoutingDecision::unchanged())
        << c.name;
  }
}

TEST(RoutingGeometryRoute, LandsBeyondAGapWithTheRestOfTheMovement) {
  // Physically half the native size: the movement of 20 native points is 10
  // physical ones, of which 2.5 remain after the exit.
  const RoutingDisplay source = routingDisplay("A", "mac", {0, 0, 200, 200}, {0, 0, 100, 100});
  const RoutingDisplay far = routingDisplay("F", "mac", {200, 0, 100, 100}, {1000, 0, 100, 100});
  const auto decision = geometry::route("A", {185, 40}, {20, 0}, {source, far}, "mac");
  ASSERT_NE(decision.passage(), nullptr) << ::testing::PrintToString(decision);
  EXPECT_EQ(decision.passage()->physicalExit, (Point{100, 20}));
  EXPECT_EQ(decision.passage()->physicalEntry, (Point{1000, 20}));
  EXPECT_EQ(decision.passage()->nativePoint, (Point{202.5, 20}));
}

TEST(RoutingGeometryRoute, ChoosesTheEarliestEntryAndThenTheSmallerID) {
  const RoutingDisplay source = routingDisplay("A", "mac", {0, 0, 100, 100});
  const RoutingDisplay near = routingDisplay("Z", "mac", {100, 0, 100, 100}, {150, 0, 100, 100});
  const RoutingDisplay far = routingDisplay("B", "mac", {200, 0, 100, 100}, {300, 0, 100, 100});
  const auto nearer = geometry::route("A", {99, 50}, {4, 0}, {source, far, near}, "mac");
  ASSERT_NE(nearer.passage(), nullptr) << ::testing::PrintToString(nearer);
  EXPECT_EQ(nearer.passage()->targetID, "Z");

  // M and K overlap by less than epsilon along y = 50, and a tiny diagonal
  // movement enters both through their shared left edge at the same moment:
  // K wins by its id, though M comes first in the list.
  const RoutingDisplay left = routingDisplay("A", "mac", {100, 0, 100, 100});
  const RoutingDisplay upper = routingDisplay("M", "mac", {200, 0, 100, 50.0000005});
  const RoutingDisplay lower = routingDisplay("K", "mac", {200, 50, 100, 50});
  const auto tie = geometry::route("A", {200 - 1e-6, 50 + 2.5e-7 - 1e-6}, {2e-6, 2e-6}, {left, upper, lower}, "mac");
  ASSERT_NE(tie.passage(), nullptr) << ::testing::PrintToString(tie);
  EXPECT_EQ(tie.passage()->targetID, "K");
  EXPECT_EQ(tie.passage()->targetEdge, RoutingEdge::left);
}

TEST(RoutingGeometryRoute, LeavesACornerThroughTheLeftOrRightEdge) {
  const RoutingDisplay diagonal = routingDisplay("D", "mac", {100, 100, 100, 100});
  const auto decision = geometry::route("A", {99, 99}, {2, 2}, {a, diagonal}, "mac");
  ASSERT_NE(decision.passage(), nullptr) << ::testing::PrintToString(decision);
  EXPECT_EQ(decision.passage()->sourceEdge, RoutingEdge::right);
  EXPECT_EQ(decision.passage()->targetEdge, RoutingEdge::left);
  EXPECT_EQ(decision.passage()->nativePoint, (Point{101, 101}));
}

TEST(RoutingGeometryRoute, HoldsThePointerBeforeAnotherMacUnlessAskedToCross) {
  const RoutingDisplay other = routingDisplay("O", "other", {0, 0, 100, 100}, {110, 0, 100, 100});
  const RoutingDisplay localFarther = routingDisplay("L", "mac", {100, 0, 100, 100}, {300, 0, 100, 100});
  EXPECT_EQ(geometry::route("A", {99, 50}, {4, 0}, {a, other, localFarther}, "mac"), RoutingDecision::blocked({99.5, 50}));
  const auto crossing = geometry::route("A", {99, 50}, {4, 0}, {a, other, localFarther}, "mac", true);
  ASSERT_NE(crossing.passage(), nullptr) << ::testing::PrintToString(crossing);
  EXPECT_EQ(crossing.passage()->targetID, "O");
  EXPECT_EQ(crossing.passage()->nativePoint, (Point{3, 50}));
}

TEST(RoutingGeometry, MapsBetweenNativeAndPhysicalSpace) {
  const RoutingDisplay scaled = routingDisplay("S", "mac", {100, 0, 200, 100}, {10, 20, 100, 50});
  EXPECT_EQ(geometry::physicalPoint({200, 50}, scaled), (Point{60, 45}));
  EXPECT_EQ(geometry::nativePoint({60, 45}, scaled), (Point{200, 50}));
}

TEST(RoutingEdge, IsBuiltOnlyFromItsExactName) {
  EXPECT_EQ(routingEdgeFromRaw("left"), RoutingEdge::left);
  EXPECT_EQ(routingEdgeFromRaw("Left"), std::nullopt);
  EXPECT_EQ(routingEdgeFromRaw(""), std::nullopt);
}

}  // namespace
}  // namespace tw
