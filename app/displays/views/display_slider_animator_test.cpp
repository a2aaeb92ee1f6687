#include "app/displays/views/display_slider_animator.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/runtime/tasks/testing_event_loop.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;

class DisplaySliderAnimatorTest : public testing::EventLoopTest {
 protected:
  std::unique_ptr<DisplaySliderAnimator> make(double value, double maximum) {
    return std::make_unique<DisplaySliderAnimator>(
        value, maximum, [this](double position) { presented_.push_back(position); }, clock_);
  }
  // One frame of time; the frame task paints in answer.
  void frame() { advance(DisplaySliderAnimator::frameInterval); }
  // Frames until the task ends; how many it took.
  int settle(DisplaySliderAnimator& animator, int limit = 1000) {
    int frames = 0;
    while (animator.animating() && frames < limit) {
      frame();
      ++frames;
    }
    return frames;
  }

  std::vector<double> presented_;
};

TEST_F(DisplaySliderAnimatorTest, ANewAnimatorPresentsTheClampedValueAtRest) {
  const struct {
    double value, maximum, position;
    int count;
  } cases[] = {{7.4, 5, 5, 6}, {-3, 5, 0, 6}, {2.5, 5, 3, 6}, {1, 0, 0, 1}, {std::nan(""), 3, 0, 4},
               // Maxima the motion model cannot count are clamped, never undefined.
               {0, -2, 0, 1}, {0, std::nan(""), 0, 1}, {0, 4.9, 0, 5},
               {0, std::numeric_limits<double>::infinity(), 0, (INT_MAX - 2) / 2},
               {0, 1e300, 0, (INT_MAX - 2) / 2}};
  for (const auto& c : cases) {
    const auto animator = make(c.value, c.maximum);
    EXPECT_EQ(animator->position(), c.position) << c.value << " " << c.maximum;
    EXPECT_EQ(animator->motion().count, c.count) << c.maximum;
    EXPECT_EQ(animator->deformation(), 0);
    EXPECT_FALSE(animator->emphasizedStop());
    EXPECT_FALSE(animator->animating());
  }
  EXPECT_TRUE(presented_.empty());
}

TEST_F(DisplaySliderAnimatorTest, ATapEmphasizesTheStopWhereItBeganUntilTheEnd) {
  auto animator = make(2, 9);
  animator->begin(5, /*fromTap=*/true, false);
  EXPECT_EQ(animator->selected(), 5);
  EXPECT_EQ(animator->dragOriginStop(), 2);
  EXPECT_EQ(animator->emphasizedStop(), 2);
  ASSERT_EQ(presented_.size(), 1u);
  // The thumb travels from 2 to 5.
  EXPECT_NEAR(presented_.back(), 2, 1e-9);
  for (int i = 0; i < 10; ++i) frame();
  EXPECT_GT(animator->position(), 2);
  EXPECT_LT(animator->position(), 5);
  EXPECT_EQ(animator->emphasizedStop(), 2);
  EXPECT_GT(animator->deformation(), 0.06);
  EXPECT_LE(animator->deformation(), 0.2);
  animator->end(false);
  EXPECT_FALSE(animator->emphasizedStop());
  settle(*animator);
  EXPECT_EQ(animator->position(), 5);
  EXPECT_LT(animator->deformation(), 0.0005);
}

TEST_F(DisplaySliderAnimatorTest, DraggingBackToTheOriginClearsTheEmphasis) {
  auto animator = make(2, 9);
  animator->begin(2, false, false);
  animator->move(2.6, false);
  EXPECT_EQ(animator->selected(), 3);
  EXPECT_EQ(animator->emphasizedStop(), 2);
  animator->move(1.9, false);
  EXPECT_EQ(animator->selected(), 2);
  EXPECT_FALSE(animator->emphasizedStop());
  EXPECT_TRUE(animator->isDragging());
}

TEST_F(DisplaySliderAnimatorTest, ReducedMotionJumpsWithoutStretch) {
  auto animator = make(2, 9);
  animator->begin(7, true, /*reducedMotion=*/true);
  EXPECT_EQ(animator->position(), 7);
  EXPECT_EQ(animator->deformation(), 0);
  animator->move(8.6, true);
  EXPECT_EQ(animator->position(), animator->selected());
  EXPECT_EQ(animator->deformation(), 0);
  animator->end(true);
  EXPECT_EQ(animator->deformation(), 0);
  EXPECT_FALSE(animator->animating());
  animator->synchronize(1, 9, true);
  EXPECT_EQ(animator->position(), 1);
  EXPECT_FALSE(animator->animating());
}

TEST_F(DisplaySliderAnimatorTest, StopMidDragLeavesTheThumbOnTheSelectedStop) {
  auto animator = make(2, 9);
  animator->begin(2, false, false);
  animator->move(3.7, false);
  ASSERT_TRUE(animator->animating() || animator->isDragging());
  const double selected = animator->selected();
  presented_.clear();
  animator->stop();
  EXPECT_EQ(presented_, std::vector<double>{selected});
  EXPECT_FALSE(animator->isDragging());
  EXPECT_FALSE(animator->animating());
  EXPECT_FALSE(animator->emphasizedStop());
  EXPECT_FALSE(animator->dragOriginStop());
  EXPECT_EQ(animator->position(), selected);
  // The cancelled task paints nothing more.
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_EQ(presented_.size(), 1u);
}

TEST_F(DisplaySliderAnimatorTest, SynchronizeFollowsTheOwnersValueAndMaximum) {
  auto animator = make(2, 9);
  // A new maximum starts over at the value, at once, with no drag origin.
  animator->begin(2, true, false);
  animator->end(false);
  settle(*animator);
  animator->synchronize(4, 5, false);
  EXPECT_EQ(animator->motion().count, 6);
  EXPECT_EQ(animator->position(), 4);
  EXPECT_FALSE(animator->dragOriginStop());
  EXPECT_FALSE(animator->motion().animation);

  // The same maximum and a new value while idle: 0.21 s of travel.
  animator->synchronize(1, 5, false);
  const auto start = clock_.uptime();
  int frames = settle(*animator);
  const double travelled = double((clock_.uptime() - start).count()) / 1e9;
  EXPECT_EQ(animator->position(), 1);
  EXPECT_GE(travelled, 0.21);
  // It ends within a frame after the travel and the stretch have settled.
  EXPECT_LT(travelled, 0.6);
  EXPECT_GT(frames, 20);
  EXPECT_LT(animator->deformation(), 0.0005);

  // During a drag a new value leaves the drag alone.
  animator->begin(1, false, false);
  animator->synchronize(4, 5, false);
  EXPECT_TRUE(animator->isDragging());
  EXPECT_EQ(animator->selected(), 1);
}

TEST_F(DisplaySliderAnimatorTest, FramesRunOnlyWhileSomethingMoves) {
  auto animator = make(0, 9);
  // Idle: an operation paints one frame, and no task runs.
  animator->select(0, false);
  EXPECT_EQ(presented_.size(), 1u);
  EXPECT_FALSE(animator->animating());
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_EQ(presented_.size(), 1u);

  // Animating: a frame every 8,333,333 ns, each reported.
  animator->select(4, false);
  ASSERT_TRUE(animator->animating());
  const size_t before = presented_.size();
  clock_.advance(DisplaySliderAnimator::frameInterval - 1ns);
  drain();
  EXPECT_EQ(presented_.size(), before);
  advance(1ns);
  EXPECT_EQ(presented_.size(), before + 1);
  const int frames = settle(*animator);
  EXPECT_EQ(presented_.size(), before + 1 + size_t(frames));
  EXPECT_EQ(animator->position(), 4);
  EXPECT_LT(animator->deformation(), 0.0005);
  // The last frame came when the travel was over and the stretch below the tolerance.
  EXPECT_LE(double(frames + 1) * 8'333'333e-9, 0.21 + 0.5);

  // A held drag needs no frames once the stretch has reached its target.
  animator->begin(4, false, false);
  settle(*animator);
  EXPECT_NEAR(animator->deformation(), 0.06, 0.0005);
  const size_t held = presented_.size();
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_EQ(presented_.size(), held);
}

TEST_F(DisplaySliderAnimatorTest, AZeroIntervalCountsAsAMillisecond) {
  auto animator = make(0, 9);
  // No time passes between the creation, the press and the move.
  animator->begin(0, false, false);
  const double step = 1 - std::exp(-0.001 / 0.055);
  const double afterPress = step * 0.06;
  EXPECT_NEAR(animator->deformation(), afterPress, 1e-12);
  animator->move(0.2, false);
  // The thumb moved 0.08 stops in no time: the speed term saturates.
  EXPECT_NEAR(animator->position(), 0.08, 1e-12);
  EXPECT_NEAR(animator->deformation(), afterPress + step * (0.2 - afterPress), 1e-12);
  animator->stop();
}

TEST_F(DisplaySliderAnimatorTest, ADiscardedAnimatorEndsItsFrameTask) {
  auto animator = make(0, 9);
  animator->select(9, false);
  ASSERT_TRUE(animator->animating());
  animator.reset();
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(presented_.size(), 1u);
}

}  // namespace
}  // namespace tw
