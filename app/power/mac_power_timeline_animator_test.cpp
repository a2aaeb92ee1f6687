#include "app/power/mac_power_timeline_animator.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "app/power/testing_power_draft.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"

namespace tw {
namespace {

using std::chrono::nanoseconds;
constexpr nanoseconds kFrameStep{8'333'333};

MacPowerSettingsDraft shownTimers(std::optional<int64_t> screenSaver, std::optional<int64_t> displayOff) {
  return testing::powerDraft(screenSaver, displayOff, 60);
}

MacPowerTimelineAnimator::Positions laidOut(const MacPowerSettingsDraft& draft, double width) {
  return MacPowerTimelineCanvas::layout(MacPowerTimelineCanvas::times(draft), width,
                                        MacPowerTimelineCanvas::scale(width))
      .positions;
}

class MacPowerTimelineAnimatorTest : public testing::EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    animator_ = std::make_unique<MacPowerTimelineAnimator>(clock_);
    QObject::connect(animator_.get(), &MacPowerTimelineAnimator::positionsChanged, [this] { ++published_; });
  }
  // Ticks frames until the frame task has ended; gives the frames painted.
  int runFrames(int limit = 200) {
    int frames = 0;
    while (animator_->frames && frames < limit) {
      advance(kFrameStep);
      ++frames;
    }
    return frames;
  }

  std::unique_ptr<MacPowerTimelineAnimator> animator_;
  int published_ = 0;
};

TEST_F(MacPowerTimelineAnimatorTest, SynchronizingSettlesAtOnceFirstAndEasesAWidthChange) {
  const auto draft = shownTimers(300, 600);
  animator_->synchronize(draft, 1108, false);
  EXPECT_EQ(animator_->positions.get(), laidOut(draft, 1108));
  EXPECT_EQ(animator_->contentWidth, 1108);
  EXPECT_FALSE(animator_->transition);
  EXPECT_FALSE(animator_->frames) << "nothing moves, so no frames";

  published_ = 0;
  animator_->synchronize(draft, 1108, false);
  EXPECT_EQ(published_, 0) << "the same draft and width cost nothing";
  animator_->synchronize(draft, 1108, true);
  EXPECT_GT(published_, 0) << "with reduced motion every call settles again";
  EXPECT_FALSE(animator_->transition);

  animator_->synchronize(draft, 2188, false);
  ASSERT_TRUE(animator_->transition);
  EXPECT_TRUE(animator_->frames);
  const auto frames = runFrames();
  EXPECT_GE(frames, 25);
  EXPECT_LE(frames, 27) << "0.21 s at 120 frames per second";
  EXPECT_EQ(animator_->positions.get(), laidOut(draft, 2188)) << "the end values exactly";
  EXPECT_EQ(animator_->contentWidth, 2188);
  EXPECT_FALSE(animator_->transition);
  EXPECT_FALSE(animator_->frames);
}

TEST_F(MacPowerTimelineAnimatorTest, DragsBeginOnTimersAndEndOnlyOverUnchangedSettings) {
  const auto draft = shownTimers(300, 600);
  animator_->synchronize(draft, 1108, false);
  published_ = 0;
  animator_->begin(MacPowerField::lock, draft, 1108, false);
  EXPECT_FALSE(animator_->drag.get());
  EXPECT_EQ(published_, 0);
  EXPECT_EQ(animator_->end(draft, false), std::nullopt);
  EXPECT_EQ(published_, 0) << "an end without a drag publishes nothing";

  animator_->begin(MacPowerField::displayOff, draft, 1108, false);
  ASSERT_TRUE(animator_->drag.get());
  EXPECT_EQ(animator_->preview.get(), draft);
  for (int step = 1; step <= 20; ++step) {
    advance(nanoseconds(10'000'000));
    animator_->move(3.0 * step, false);
  }
  EXPECT_EQ(animator_->preview.get(), shownTimers(300, 1200)) << "60 points carry the display off one stop on";

  // A commit made elsewhere changed the settings under the drag.
  const auto changed = shownTimers(300, 1200);
  EXPECT_EQ(animator_->end(changed, false), std::nullopt);
  EXPECT_FALSE(animator_->drag.get());
  EXPECT_FALSE(animator_->preview.get());
  EXPECT_EQ(animator_->state, changed);
  ASSERT_TRUE(animator_->transition) << "the handles ease back";
  runFrames();
  EXPECT_EQ(animator_->positions.get(), laidOut(changed, 1108));

  animator_->begin(MacPowerField::displayOff, changed, 1108, false);
  advance(nanoseconds(10'000'000));
  animator_->move(-2, false);
  const auto result = animator_->end(changed, false);
  ASSERT_TRUE(result) << "two points keep the stop it started on";
  EXPECT_EQ(*result, changed);
  EXPECT_EQ(animator_->state, changed);
}

TEST_F(MacPowerTimelineAnimatorTest, ReducedMotionEndsATransitionButKeepsADragGoing) {
  const auto draft = shownTimers(300, 600);
  animator_->synchronize(draft, 1108, false);
  animator_->synchronize(draft, 2188, false);
  ASSERT_TRUE(animator_->transition);
  advance(kFrameStep);
  animator_->reduceMotionNow();
  EXPECT_EQ(animator_->positions.get(), laidOut(draft, 2188));
  EXPECT_FALSE(animator_->transition);

  animator_->begin(MacPowerField::screenSaver, draft, 2188, false);
  animator_->reduceMotionNow();
  EXPECT_TRUE(animator_->drag.get()) << "a drag goes on";
}

TEST_F(MacPowerTimelineAnimatorTest, AStoppedAnimatorPaintsNothingMoreAndStartsOver) {
  const auto draft = shownTimers(300, 600);
  animator_->synchronize(draft, 1108, false);
  animator_->synchronize(draft, 2188, false);
  advance(kFrameStep);
  const auto shown = animator_->positions.get();
  const auto generation = animator_->frameGeneration;
  animator_->stop();
  EXPECT_FALSE(animator_->frames);
  EXPECT_FALSE(animator_->state);
  EXPECT_GT(animator_->frameGeneration, generation);

  // The next synchronize starts over even with the same draft; the stopped
  // task's wake-up paints nothing and leaves the new task's handle alone.
  animator_->synchronize(draft, 2188, false);
  EXPECT_EQ(animator_->positions.get(), shown) << "still where stop left them";
  ASSERT_TRUE(animator_->frames);
  drain();
  EXPECT_TRUE(animator_->frames);
  runFrames();
  EXPECT_EQ(animator_->positions.get(), laidOut(draft, 2188));

  animator_->synchronize(draft, 1108, false);
  animator_->stop();
  published_ = 0;
  for (int i = 0; i < 5; ++i) advance(kFrameStep);
  EXPECT_EQ(published_, 0);
}

TEST_F(MacPowerTimelineAnimatorTest, AFrameTaskOutlivingItsAnimatorEndsQuietly) {
  animator_->synchronize(shownTimers(300, 600), 1108, false);
  animator_->synchronize(shownTimers(300, 600), 2188, false);
  ASSERT_TRUE(animator_->frames);
  animator_.reset();
  for (int i = 0; i < 3; ++i) advance(kFrameStep);
}

}  // namespace
}  // namespace tw
