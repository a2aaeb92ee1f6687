#include "geometry/planner.hpp"

#include <gtest/gtest.h>

#include "model/testing_screens.hpp"

namespace tw {

void PrintTo(const Anchor& anchor, std::ostream* out) { *out << anchor.edge << "@" << anchor.offset; }

namespace {

using testing::makeScreen;

// Half an edge is 32768/65535 once quantized, not exactly 0.5.
constexpr double kHalf = 32768.0 / 65535;

std::string refusal(const std::vector<Screen>& screens) {
  auto result = Planner::plan(screens);
  return result ? std::string("accepted") : result.error().message();
}

TEST(PlannerContactTest, SideContactsWinAndOffsetsAreQuantized) {
  const struct {
    const char* what;
    Frame a;
    Frame b;
    std::optional<std::pair<Anchor, Anchor>> expected;
  } cases[] = {
      {"tall beside short", {0, 0, 100, 100}, {100, 0, 100, 50},
       std::pair{Anchor{"right", 16384.0 / 65535}, Anchor{"left", 32768.0 / 65535}}},
      {"b to the left", {100, 0, 100, 100}, {0, 0, 100, 100}, std::pair{Anchor{"left", kHalf}, Anchor{"right", kHalf}}},
      {"a gap of one point still touches", {0, 0, 100, 100}, {101, 0, 100, 100},
       std::pair{Anchor{"right", kHalf}, Anchor{"left", kHalf}}},
      {"b below", {0, 0, 100, 100}, {0, 100, 100, 100}, std::pair{Anchor{"bottom", kHalf}, Anchor{"top", kHalf}}},
      {"b above", {0, 0, 100, 100}, {50, -100, 100, 100},
       std::pair{Anchor{"top", 49151.0 / 65535}, Anchor{"bottom", 16384.0 / 65535}}},
      {"corner only", {0, 0, 100, 100}, {100, 100, 100, 100}, std::nullopt},
      {"one point of shared edge is not enough", {0, 0, 100, 100}, {100, 99, 100, 100}, std::nullopt},
      {"a gap beyond one point", {0, 0, 100, 100}, {101.5, 0, 100, 100}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Planner::contact(c.a, c.b), c.expected) << c.what;
}

TEST(PlannerContactTest, QuantizeClampsAndRounds) {
  EXPECT_EQ(Planner::quantize(-0.1), 0);
  EXPECT_EQ(Planner::quantize(1.5), 1);
  EXPECT_EQ(Planner::quantize(std::nan("")), 1);
  EXPECT_EQ(Planner::quantize(0.25), 16384.0 / 65535);
}

TEST(PlannerTest, PlansOriginsPerMacAndOneLinkBetweenMacs) {
  Screen a = makeScreen("A", "U1", {0, 0, 100, 100});
  a.primary = true;
  const Screen b = makeScreen("B", "U2", {100, 0, 100, 50});
  auto plan = Planner::plan({a, b});
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->origins, (std::map<std::string, std::vector<Origin>>{{"A", {{"U1", 0, 0}}}, {"B", {{"U2", 0, 0}}}}));
  const std::vector<std::vector<Endpoint>> links = {
      {{"A", "U1", {"right", 16384.0 / 65535}}, {"B", "U2", {"left", 32768.0 / 65535}}}};
  EXPECT_EQ(plan->links, links);
}

TEST(PlannerTest, OriginsAreRelativeToThePrimaryAndRoundHalvesAwayFromZero) {
  const struct {
    double y;
    int32_t expected;
  } cases[] = {{0.5, 1}, {-0.5, -1}, {0.49, 0}};
  for (const auto& c : cases) {
    Screen second = makeScreen("A", "U0", {-100, c.y, 100, 100});
    Screen primary = makeScreen("A", "U1", {0, 0, 100, 100});
    primary.primary = true;
    auto plan = Planner::plan({second, primary});
    ASSERT_TRUE(plan) << c.y;
    EXPECT_EQ(plan->origins.at("A"), (std::vector<Origin>{{"U0", -100, c.expected}, {"U1", 0, 0}})) << c.y;
    EXPECT_TRUE(plan->links.empty());
  }
  // Without a primary the first display in list order is the reference.
  auto plan = Planner::plan({makeScreen("A", "U0", {-100, 0, 100, 100}), makeScreen("A", "U1", {0, 0, 100, 100})});
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->origins.at("A")[1], (Origin{"U1", 100, 0}));
}

TEST(PlannerTest, ThreeMacsInARowGiveTwoLinksFromTheFirstTouchingPairs) {
  const std::vector<Screen> screens = {
      makeScreen("A", "1", {0, 0, 100, 100}), makeScreen("B", "2", {100, 0, 100, 100}),
      makeScreen("B", "3", {100, 100, 100, 100}), makeScreen("A", "4", {0, 100, 100, 100}),
      makeScreen("C", "5", {200, 0, 100, 100})};
  auto plan = Planner::plan(screens);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->links.size(), 2u);
  EXPECT_EQ(plan->links[0][0].display, "1");
  EXPECT_EQ(plan->links[0][1].display, "2");
  EXPECT_EQ(plan->links[1][0].display, "2");
  EXPECT_EQ(plan->links[1][1].display, "5");
}

TEST(PlannerTest, HelperlessMacMovedTogetherHasNoOriginsButLinks) {
  Screen a = makeScreen("A", "1", {0, 0, 100, 100});
  Screen b1 = makeScreen("B", "2", {100, 0, 100, 100});
  Screen b2 = makeScreen("B", "3", {200.9, 0, 100, 100});
  b1.localFrame = {0, 0, 100, 100};
  b2.localFrame = {100, 0, 100, 100};
  b1.helperAvailable = b2.helperAvailable = false;
  auto plan = Planner::plan({a, b1, b2});
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_FALSE(plan->origins.contains("B"));
  EXPECT_EQ(plan->links.size(), 1u);

  b2.frame.x = 201.5;
  b2.macName = "맥 B";
  EXPECT_EQ(refusal({a, b1, b2}), "맥 B에는 도우미가 없어 화면을 함께 이동해야 합니다.");
}

TEST(PlannerTest, RefusalsComeInOrder) {
  Screen a = makeScreen("A", "1", {0, 0, 100, 100});
  Screen b = makeScreen("B", "2", {98.5, 0, 100, 100});
  Screen c = makeScreen("C", "3", {1000, 0, 100, 100});
  a.name = "왼쪽";
  b.name = "오른쪽";
  c.helperAvailable = false;
  c.localFrame.x = 0;
  Screen c2 = makeScreen("C", "4", {1100, 5, 100, 100});
  c2.helperAvailable = false;
  c2.localFrame = {100, 0, 100, 100};
  c.macName = c2.macName = "C맥";

  EXPECT_EQ(refusal({}), "연결된 화면이 없습니다.");
  EXPECT_EQ(refusal({a, b, c, c2}), "왼쪽과 오른쪽이 겹칩니다. 겹침을 해소한 뒤 저장해 주세요.");
  b.frame.x = 99;  // one point of overlap is tolerated
  EXPECT_EQ(refusal({a, b, c, c2}), "C맥에는 도우미가 없어 화면을 함께 이동해야 합니다.");
  c2.frame.y = 0;
  auto disconnected = Planner::plan({a, b, c, c2});
  ASSERT_FALSE(disconnected);
  EXPECT_EQ(disconnected.error().planningError(), PlanningError::disconnected);
  EXPECT_EQ(disconnected.error().message(), "Mac 사이의 화면 가장자리가 맞닿도록 배치해 주세요.");
}

TEST(PlannerTest, OffsetsBeyondInt32AreRefused) {
  EXPECT_EQ(refusal({makeScreen("A", "1", {0, 0, 100, 100}), makeScreen("A", "2", {2147483648.0, 0, 100, 100})}),
            "디스플레이 사이의 거리가 너무 큽니다.");
}

}  // namespace
}  // namespace tw
