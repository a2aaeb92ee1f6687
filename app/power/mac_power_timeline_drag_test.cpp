#include "app/power/mac_power_timeline_drag.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/power/mac_power_timeline_canvas.hpp"
#include "app/power/testing_power_draft.hpp"

namespace tw {
namespace {

// A 1108-point timeline has a scale of exactly 0.1 points per second.
constexpr double kTimelineWidth = 1108;


// Moves the pointer by `step` points per event, one event per 10 ms, and
// calls `check` after each with the time of the event.
template <class Check>
double dragBy(MacPowerTimelineDrag& drag, double total, double step, double at, Check check) {
  for (double moved = step; std::abs(moved) <= std::abs(total) + 1e-9; moved += step) {
    at += 0.01;
    drag.move(moved, at, false);
    check(at);
  }
  return at;
}

TEST(MacPowerTimelineDrag, StartsOnTheCandidateOfTheShownValue) {
  struct Case {
    const char* name;
    MacPowerField field;
    MacPowerSettingsDraft base;
    double index;
    double initial;
  };
  const Case cases[] = {
      {"a stop", MacPowerField::screenSaver, testing::powerDraft(300, 600, 60), 3, 300},
      {"between two stops, the earlier on a tie", MacPowerField::screenSaver, testing::powerDraft(240, 600, 60), 2, 180},
      {"off", MacPowerField::screenSaver, testing::powerDraft(std::nullopt, 600, 60), 12, 11080},
      {"a display off near the largest stop", MacPowerField::displayOff, testing::powerDraft(300, 10000, 60), 11, 10800},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const MacPowerTimelineDrag drag(row.field, row.base, kTimelineWidth, 5);
    EXPECT_DOUBLE_EQ(drag.scale, 0.1);
    EXPECT_EQ(drag.values.size(), 13u);
    EXPECT_EQ(drag.motor.selected, row.index);
    EXPECT_NEAR(drag.initial, row.initial, 1e-9);
    EXPECT_EQ(drag.projected(), row.base);
    EXPECT_EQ(drag.times(5.1), MacPowerTimelineCanvas::times(row.base));
  }
  const MacPowerTimelineDrag off(MacPowerField::screenSaver, testing::powerDraft(std::nullopt, 600, 60), kTimelineWidth, 0);
  EXPECT_NEAR(off.initial * off.scale, kTimelineWidth, 1e-9) << "off is drawn at the right edge";
  const MacPowerTimelineDrag lock(MacPowerField::lock, testing::powerDraft(300, 600, 60), kTimelineWidth, 0);
  EXPECT_EQ(lock.values.size(), 9u);
  EXPECT_EQ(lock.motor.selected, 2);
}

TEST(MacPowerTimelineDrag, InterpolatesPiecewiseAndExtendsPastTheEnds) {
  using List = std::vector<double>;
  EXPECT_DOUBLE_EQ(MacPowerTimelineDrag::interpolate(11, List{0, 10}, List{0, 1}), 1.1);
  EXPECT_DOUBLE_EQ(MacPowerTimelineDrag::interpolate(-5, List{0, 10}, List{0, 1}), -0.5);
  EXPECT_DOUBLE_EQ(MacPowerTimelineDrag::interpolate(15, List{0, 10, 30}, List{0, 1, 2}), 1.25);
  EXPECT_DOUBLE_EQ(MacPowerTimelineDrag::interpolate(3, List{7}, List{4, 5}), 4);
  EXPECT_DOUBLE_EQ(MacPowerTimelineDrag::interpolate(3, List{7}, List{}), 0);
}

TEST(MacPowerTimelineDrag, ATranslationBackAtZeroShowsTheSelectionAndNoScaleIgnoresMoves) {
  const auto base = testing::powerDraft(300, 600, 60);
  MacPowerTimelineDrag drag(MacPowerField::screenSaver, base, kTimelineWidth, 0);
  const double at = dragBy(drag, 30, 3, 0, [](double) {});
  EXPECT_NE(drag.projected(), base) << "30 points carry the screen saver past 600 seconds";
  drag.move(0, at + 0.01, false);
  EXPECT_EQ(drag.projected(), base);
  EXPECT_EQ(drag.times(at + 1), MacPowerTimelineCanvas::times(base));

  for (const double scale : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    MacPowerTimelineDrag still(MacPowerField::screenSaver, base, kTimelineWidth, 0, scale);
    still.move(40, 0.1, false);
    EXPECT_EQ(still.translation, 0);
    EXPECT_EQ(still.projected(), base);
  }
  drag.move(std::numeric_limits<double>::infinity(), at + 0.02, false);
  EXPECT_EQ(drag.translation, 0) << "a translation that is not finite is ignored";
  EXPECT_TRUE(std::isfinite(drag.seconds(at + 0.02)));
}

TEST(MacPowerTimelineDrag, TheLockFollowsWhicheverTimerTriggersIt) {
  // The screen saver alone triggers: the lock rides on its moving time until
  // the saver is dragged onto off.
  {
    MacPowerTimelineDrag drag(MacPowerField::screenSaver, testing::powerDraft(300, std::nullopt, 60), kTimelineWidth, 0);
    bool sawOff = false;
    dragBy(drag, 1200, 4, 0, [&](double at) {
      const auto times = drag.times(at);
      if (!drag.projected().screenSaverAfter) {
        sawOff = true;
        EXPECT_FALSE(times.contains(MacPowerField::lock));
      } else {
        ASSERT_TRUE(times.contains(MacPowerField::lock));
        EXPECT_DOUBLE_EQ(times.at(MacPowerField::lock), drag.seconds(at) + 60);
      }
    });
    EXPECT_TRUE(sawOff) << "the drag reached off";
  }
  // The display off moves later than the screen saver: the lock stays put.
  {
    MacPowerTimelineDrag drag(MacPowerField::displayOff, testing::powerDraft(300, 600, 60), kTimelineWidth, 0);
    dragBy(drag, 60, 2, 0, [&](double at) { EXPECT_DOUBLE_EQ(drag.times(at).at(MacPowerField::lock), 360); });
    EXPECT_GT(*drag.projected().displayOffAfter, 600);
  }
  // The display off moves below the screen saver: from then on it triggers.
  {
    MacPowerTimelineDrag drag(MacPowerField::displayOff, testing::powerDraft(600, 1200, 60), kTimelineWidth, 0);
    bool followed = false;
    dragBy(drag, -90, -1, 0, [&](double at) {
      const double moving = drag.seconds(at);
      const double lock = drag.times(at).at(MacPowerField::lock);
      EXPECT_DOUBLE_EQ(lock, std::min(moving, 600.0) + 60);
      followed = followed || moving < 600;
    });
    EXPECT_TRUE(followed);
  }
}

TEST(MacPowerTimelineDrag, FinishingKeepsTheDraftOnlyOverUnchangedSettings) {
  const auto base = testing::powerDraft(300, 600, 60);
  MacPowerTimelineDrag drag(MacPowerField::displayOff, base, kTimelineWidth, 0);
  dragBy(drag, 60, 2, 0, [](double) {});
  ASSERT_NE(drag.projected(), base);
  EXPECT_EQ(drag.finished(base), drag.projected());
  EXPECT_EQ(drag.finished(testing::powerDraft(300, 600, 5)), std::nullopt);
  EXPECT_EQ(drag.projected().screenSaverAfter, 300) << "only the dragged field changes";
}

TEST(MacPowerTimelineTransition, EasesBetweenLayoutsOnTheSliderCurve) {
  MacPowerTimelineTransition transition;
  transition.from = {{MacPowerField::screenSaver, 0}, {MacPowerField::lock, 40}};
  transition.to = {{MacPowerField::screenSaver, 100}, {MacPowerField::displayOff, 50}};
  transition.start = 2;
  transition.fromWidth = 500;
  transition.toWidth = 600;
  struct Sample {
    double after;
    double progress;
    double tolerance;
  };
  for (const auto& sample : {Sample{0, 0, 0}, Sample{0.0525, 0.526, 0.001}, Sample{0.105, 0.870, 0.001},
                             Sample{0.21, 1, 0}, Sample{5, 1, 0}}) {
    SCOPED_TRACE(sample.after);
    const double at = 2 + sample.after;
    const auto positions = transition.positions(at);
    EXPECT_NEAR(positions.at(MacPowerField::screenSaver), 100 * sample.progress, 100 * sample.tolerance);
    EXPECT_NEAR(transition.width(at), 500 + 100 * sample.progress, 100 * sample.tolerance);
    EXPECT_EQ(positions.at(MacPowerField::displayOff), 50) << "a field new at the end sits there throughout";
    EXPECT_FALSE(positions.contains(MacPowerField::lock)) << "a field only at the start is dropped";
    EXPECT_EQ(transition.isAnimating(at), sample.after < 0.21);
  }
  MacPowerTimelineTransition still;
  still.from = still.to = {{MacPowerField::screenSaver, 10}};
  still.fromWidth = still.toWidth = 300;
  EXPECT_FALSE(still.isAnimating(0));
}

}  // namespace
}  // namespace tw
