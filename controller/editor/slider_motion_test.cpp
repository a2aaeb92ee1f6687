#include "controller/editor/slider_motion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tw {
namespace {

using Phase = SliderMotion::Phase;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SliderMotionTest, ConstructionClampsCountAndRoundsSelection) {
  struct Case {
    int count;
    double selected;
    int wantCount;
    double wantSelected;
  };
  for (const Case& c : {Case{0, 3, 1, 0}, Case{5, 2.5, 5, 3}, Case{5, -0.5, 5, 0}, Case{5, 9, 5, 4}, Case{5, kNaN, 5, 0}}) {
    const SliderMotion m(c.count, c.selected);
    EXPECT_EQ(m.count, c.wantCount) << c.count << " " << c.selected;
    EXPECT_EQ(m.selected, c.wantSelected) << c.count << " " << c.selected;
    EXPECT_EQ(m.driver, c.wantSelected);
    EXPECT_FALSE(m.animation);
    EXPECT_FALSE(m.drag);
  }
}

TEST(SliderMotionTest, ProgressCurve) {
  EXPECT_EQ(SliderMotion::progress(0, 7), 0);
  EXPECT_EQ(SliderMotion::progress(1, 7), 1);
  EXPECT_NEAR(SliderMotion::progress(0.5, 7), 0.8705, 1e-4);
  EXPECT_EQ(SliderMotion::progress(kNaN, 7), 0);
  EXPECT_EQ(SliderMotion::progress(3, 7), 1);
}

TEST(SliderMotionTest, DragFollowsCommitsAtThresholdThenWaitsAtTheGate) {
  SliderMotion m(5, 0);
  m.begin(0, 10);
  m.move(0.25, 10);
  EXPECT_EQ(m.drag->phase, Phase::follow);
  EXPECT_DOUBLE_EQ(m.position(10), 0.1);  // 0.4 of the pointer travel
  EXPECT_EQ(m.selected, 0);

  m.move(0.5, 11);
  EXPECT_EQ(m.selected, 1);
  EXPECT_EQ(m.driver, 1);
  ASSERT_TRUE(m.animation);
  EXPECT_DOUBLE_EQ(m.animation->offset, -0.8);  // the knob jumps from 0.2 and eases the rest
  EXPECT_DOUBLE_EQ(m.position(11), 0.2);
  EXPECT_TRUE(m.isAnimating(11.1));
  EXPECT_FALSE(m.isAnimating(11.21));
  EXPECT_EQ(m.position(11.21), 1);
  EXPECT_EQ(m.drag->phase, Phase::wait);
  EXPECT_EQ(m.drag->gate, 1);  // grab + new stop, at least the threshold point

  m.move(0.9, 12);  // still short of the gate
  EXPECT_EQ(m.drag->phase, Phase::wait);
  EXPECT_EQ(m.position(12), 1);
  m.move(1.25, 12);  // past the gate: the next step follows from there
  EXPECT_EQ(m.drag->phase, Phase::follow);
  EXPECT_EQ(m.drag->target, 2);
  EXPECT_DOUBLE_EQ(m.position(12), 1.1);
}

TEST(SliderMotionTest, ReleaseBeforeTheThresholdSpringsBack) {
  for (bool reducedMotion : {false, true}) {
    SliderMotion m(5, 0);
    m.begin(0, 0);
    m.move(0.49, 0);
    EXPECT_EQ(m.selected, 0);
    m.end(1, reducedMotion);
    EXPECT_FALSE(m.drag);
    EXPECT_EQ(m.driver, 0);
    if (reducedMotion) {
      EXPECT_FALSE(m.animation);
      EXPECT_EQ(m.position(1), 0);
    } else {
      EXPECT_DOUBLE_EQ(m.position(1), 0.196);
      EXPECT_EQ(m.position(1.21), 0);
    }
  }
}

TEST(SliderMotionTest, FastMoveCommitsEveryStopPassed) {
  struct Case {
    double pointer;
    double selected;
    Phase phase;
  };
  // Stops 1, 2, 3 commit at pointer 0.5, 1.5, 2.5 (each gate is the stop
  // itself, the next step completes half a spacing beyond it).
  for (const Case& c : {Case{2.7, 3, Phase::wait}, Case{3.2, 3, Phase::follow}, Case{9, 4, Phase::edge}}) {
    SliderMotion m(5, 0);
    m.begin(0, 0);
    m.move(c.pointer, 0);
    EXPECT_EQ(m.selected, c.selected) << c.pointer;
    EXPECT_EQ(m.drag->phase, c.phase) << c.pointer;
  }
  SliderMotion m(5, 0);
  m.begin(0, 0);
  m.move(9, 0);
  m.move(12, 0);  // beyond the last stop the knob stays there
  EXPECT_EQ(m.drag->phase, Phase::edge);
  EXPECT_EQ(m.position(1), 4);
}

TEST(SliderMotionTest, ReversalRetargetsFromTheShownPosition) {
  SliderMotion m(5, 2);
  m.begin(2, 0);
  m.move(2.3, 0);  // knob shown at 2.12, heading for 3
  m.move(2.28, 0);  // reversal: heads for stop 2, the next stop down from 2.12
  EXPECT_EQ(m.drag->direction, -1);
  EXPECT_EQ(m.drag->phase, Phase::follow);
  EXPECT_EQ(m.drag->target, 2);
  EXPECT_DOUBLE_EQ(m.drag->originX, 2.12);
  EXPECT_DOUBLE_EQ(m.drag->originPointer, 2.3);
  // Half of the 0.12 left to stop 2 completes the step back.
  m.move(2.24, 0);
  EXPECT_EQ(m.selected, 2);
  EXPECT_EQ(m.drag->phase, Phase::wait);
  EXPECT_DOUBLE_EQ(m.position(0), 2.096);
}

TEST(SliderMotionTest, NoAnimationWithZeroDuration) {
  SliderMotion m(5, 0);
  m.configuration.duration = 0;
  m.select(3, 0);
  EXPECT_FALSE(m.animation);
  m.begin(3, 0);
  m.move(3.6, 0);
  EXPECT_EQ(m.selected, 4);
  m.move(3.4, 0);
  m.end(0);
  EXPECT_FALSE(m.animation);
  EXPECT_FALSE(m.isAnimating(0));
  EXPECT_EQ(m.position(0), m.selected);
}

TEST(SliderMotionTest, SelectEasesFromTheShownPosition) {
  SliderMotion m(5, 0);
  m.select(3.6, 0);
  EXPECT_EQ(m.selected, 4);
  EXPECT_EQ(m.position(0), 0);
  EXPECT_EQ(m.position(0.21), 4);
  m.select(kNaN, 0.21);
  EXPECT_EQ(m.selected, 4);
}

TEST(SliderMotionTest, SelectionRequest) {
  EXPECT_EQ(SliderMotion::selectionRequest(2.4, 2, 4), std::nullopt);
  EXPECT_EQ(SliderMotion::selectionRequest(9, 2, 4), 4);
  EXPECT_EQ(SliderMotion::selectionRequest(-3, 2, 4), 0);
  EXPECT_EQ(SliderMotion::selectionRequest(0, 0, 0), 0);
  EXPECT_EQ(SliderMotion::selectionRequest(kNaN, 2, 4), std::nullopt);
  EXPECT_EQ(SliderMotion::selectionRequest(1, 2, -1), std::nullopt);
  EXPECT_EQ(SliderMotion::selectionRequest(1, 2, INFINITY), std::nullopt);
}

}  // namespace
}  // namespace tw
