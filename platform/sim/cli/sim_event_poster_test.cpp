#include "platform/sim/input/sim_event_poster.hpp"

#include <gtest/gtest.h>

#include "platform/sim/cli/testing_sim_mac.hpp"
#include "platform/sim/input/sim_input.hpp"
#include "platform/sim/state/jsonl_log.hpp"

namespace tw::platform::sim {
namespace {

class SimEventPosterCursorTest : public testing::SimMacTest {
 protected:
  json::Json pointerState() const { return readInput(mac_).value("pointer", json::Json()); }

  SimHome mac_{home()};
  SimEventPoster poster_{mac_};
};

TEST_F(SimEventPosterCursorTest, WarpsWithoutAnEventAndCountsHidesAndShows) {
  ASSERT_EQ(poster_.hideCursor(), 0);
  ASSERT_EQ(poster_.hideCursor(), 0);
  ASSERT_EQ(poster_.warpCursor({12.5, 40}), 0);
  EXPECT_EQ(pointerState(), json::Json({{"x", 12.5}, {"y", 40.0}, {"hiddenCount", 2}}));
  EXPECT_EQ(poster_.pointer(), (InputPoint{12.5, 40}));
  // A posted move keeps the count, and extra shows never take it below 0.
  poster_.post(*poster_.mouseEvent(InputEventKind::mouseMoved, {30, 30}, MouseButton::left));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(poster_.showCursor(), 0);
  EXPECT_EQ(pointerState(), json::Json({{"x", 30.0}, {"y", 30.0}, {"hiddenCount", 0}}));
  const auto events = readRecords(mac_, "events.jsonl");
  ASSERT_TRUE(events);
  EXPECT_EQ(events->size(), 1u);
}

TEST_F(SimEventPosterCursorTest, EachCursorCallCanFailThroughItsFault) {
  const json::Json before = pointerState();
  for (const char* target : {"api:events.warp", "api:events.hideCursor", "api:events.showCursor"}) {
    ASSERT_EQ(command({"fault", "add", target, "--status", "1001", "--count", "1"}).exit, 0);
  }
  EXPECT_EQ(poster_.warpCursor({1, 1}), 1001);
  EXPECT_EQ(poster_.hideCursor(), 1001);
  EXPECT_EQ(poster_.showCursor(), 1001);
  EXPECT_EQ(pointerState(), before);
  ASSERT_EQ(command({"fault", "add", "api:events.source", "--error", "x", "--count", "1"}).exit, 0);
  EXPECT_FALSE(poster_.privateSource());
  EXPECT_TRUE(poster_.privateSource());
}

}  // namespace
}  // namespace tw::platform::sim
