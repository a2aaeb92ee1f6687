#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "controller/editing/testing_editing.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;

class ContactRecovery : public EditingTest {
 protected:
  // A drag of U1 whose contact held back `distance` points to the right,
  // drawn at `scale`, with animations on.
  QuorvaneModel& recovering(double distance, double scale) {
    auto& model = editing({makePrimaryScreen("A", "U1", {0, 0, 100, 100}), makePrimaryScreen("B", "V1", {0, 500, 100, 100})});
    model.animationEnabled = true;
    model.dragStart = {{"A/U1", Frame{0, 0, 100, 100}}};
    model.draggingScreenIDs = std::set<std::string>{"A/U1"};
    model.dragCanvasScale = scale;
    model.contactDrag.recovery = Size{distance, 0};
    model.contactDrag.recoveryGeneration = 1;
    return model;
  }
};

TEST_F(ContactRecovery, ItsDurationFollowsTheDistanceOnTheCanvasAndItEndsWhereThePointerIs) {
  const struct {
    double scale;
    double distance;  // layout points
    double seconds;
  } cases[] = {
      {1, 11, 0.13}, {1, 80.5, 0.215}, {1, 150, 0.3}, {1, 400, 0.3}, {0.5, 22, 0.13}, {0.5, 161, 0.215}, {0.5, 300, 0.3},
  };
  for (const auto& c : cases) {
    auto& model = recovering(c.distance, c.scale);
    model.startContactRecovery();
    EXPECT_NEAR(model.contactRecoveryDuration, c.seconds, 1e-9) << c.distance;
    ASSERT_TRUE(model.contactRecoveryTask) << c.distance;

    const int64_t before = model.revision;
    auto elapsed = 0ms;
    while (model.contactDrag.recovering() && elapsed < 2s) {
      advance(1ms);
      elapsed += 1ms;
    }
    const double seconds = std::chrono::duration<double>(elapsed).count();
    // Steps fall on 1/60 s frames: the last one is the first frame at or
    // after the duration.
    EXPECT_GE(seconds, c.seconds) << c.distance;
    EXPECT_LE(seconds, c.seconds + 1.0 / 60 + 0.002) << c.distance;
    EXPECT_LE(model.revision - before, static_cast<int64_t>(std::ceil(c.seconds * 60)) + 1) << c.distance;
    EXPECT_NEAR(frameOf(model, "A/U1").x, c.distance, 1e-6) << c.distance;
    EXPECT_FALSE(model.contactRecoveryTask) << c.distance;
  }
}

TEST_F(ContactRecovery, ALateWakeTakesOneStepNotAPileOfThem) {
  auto& model = recovering(150, 1);
  model.startContactRecovery();
  const int64_t before = model.revision;
  advance(1s);
  EXPECT_EQ(model.revision, before + 1);
  EXPECT_FALSE(model.contactDrag.recovering());
  EXPECT_EQ(frameOf(model, "A/U1").x, 150);
}

TEST_F(ContactRecovery, WithoutAnimationsOneStepCoversItAll) {
  auto& model = recovering(80, 1);
  model.reduceMotion = true;
  model.startContactRecovery();
  EXPECT_EQ(model.revision, 1);
  EXPECT_FALSE(model.contactRecoveryTask);
  EXPECT_EQ(frameOf(model, "A/U1").x, 80);
}

TEST_F(ContactRecovery, ANewDragStopsTheRunningRecoveryBeforeItWritesAgain) {
  auto& model = recovering(150, 1);
  model.startContactRecovery();
  advance(20ms);
  const Frame reached = frameOf(model, "A/U1");
  ASSERT_GT(reached.x, 0);

  // The release emptied the drag; the next one grabs another screen.
  model.dragStart.clear();
  model.move("B/V1", Size{0, 50}, 1, std::nullopt, {});
  const int64_t afterMove = model.revision;
  advance(1s);
  EXPECT_EQ(frameOf(model, "A/U1"), reached);
  EXPECT_EQ(model.revision, afterMove);
  EXPECT_FALSE(model.contactRecoveryTask);
}

}  // namespace
}  // namespace tw::testing
