#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "controller/model/quorvane_model.hpp"
#include "controller/model/testing_model.hpp"
#include "model/testing_screens.hpp"

namespace tw::testing {
namespace {

using std::chrono::milliseconds;

class LayoutPresentation : public AnimatedCanvasModelTest {
 protected:
  const Screen a_ = makeScreen("mac-a", "A1", Frame{0, 0, 1920, 1080});
  const Screen b_ = makeScreen("mac-a", "A2", Frame{1920, 0, 1000, 800});
};

TEST_F(LayoutPresentation, TransitionAnimatesOnlyAChangeOfAPictureThatWasThere) {
  // Into an empty picture: drawn at once, whatever was asked.
  EXPECT_FALSE(model().transitionLayout({a_}, true, 0.5, true, false, std::nullopt));
  EXPECT_FALSE(model().layoutAnimationDuration.get());
  EXPECT_EQ(model().screens.get(), std::vector<Screen>{a_});
  EXPECT_EQ(model().selection.get(), a_.id());

  // Same frames, same bounds, but a zoom to undo: the camera moves.
  model().zoom = 1.5;
  const auto bounds = *QuorvaneModel::fittedBounds({a_});
  model().canvasBounds = bounds;
  EXPECT_TRUE(model().transitionLayout({a_}, true, 0.5, true, false, std::nullopt));
  EXPECT_EQ(model().zoom.get(), 1.0);
  EXPECT_EQ(model().layoutAnimationDuration.get(), 0.5);
  EXPECT_EQ(model().zoom.hint(), AnimationHint::animated(Animation::easeInOut(0.5)));

  // Nothing moves and the camera is framed already: nothing to animate.
  EXPECT_FALSE(model().transitionLayout({a_}, true, 0.5, true, false, std::nullopt));
  EXPECT_FALSE(model().layoutAnimationDuration.get());

  model().reduceMotion = true;
  Screen moved = a_;
  moved.frame = moved.frame.offset(100, 0);
  EXPECT_FALSE(model().transitionLayout({moved}, true, 0.5, true, false, std::nullopt));
  EXPECT_EQ(model().screens.get(), std::vector<Screen>{moved});
  EXPECT_EQ(model().canvasBounds.get(), *QuorvaneModel::fittedBounds({moved}));
  EXPECT_EQ(model().screens.hint(), AnimationHint());
}

TEST_F(LayoutPresentation, TransitionKeepsTheSelectionOnItsDisplay) {
  model().transitionLayout({a_, b_}, false, 0.3, false, false, std::nullopt);
  model().selection = b_.id();
  Screen renamed = b_;
  renamed.uuid = "A2-new";
  model().transitionLayout({a_, renamed}, false, 0.3, false, false, std::nullopt);
  EXPECT_EQ(model().selection.get(), renamed.id());

  // Its display left: the preferred screen, this Mac's primary.
  model().addresses = {{"mac-a", ""}};
  Screen primary = a_;
  primary.primary = true;
  model().transitionLayout({primary}, false, 0.3, false, false, std::nullopt);
  EXPECT_EQ(model().selection.get(), primary.id());

  // A presentation-only transition leaves the draft but still keeps the selection.
  model().transitionLayout({b_}, false, 0.3, false, true, std::nullopt);
  EXPECT_EQ(model().screens.get(), std::vector<Screen>{primary});
  EXPECT_EQ(model().connectionPreviewScreens.get(), std::vector<Screen>{b_});
  EXPECT_EQ(model().selection.get(), b_.id());
}

TEST_F(LayoutPresentation, AnAppliedLayoutInsideTheCanvasLeavesTheCamera) {
  model().transitionLayout({a_}, false, 0.3, false, false, std::nullopt);
  model().canvasBounds = Frame{-1000, -1000, 6000, 4000};
  model().zoom = 1.3;
  Screen moved = a_;
  moved.frame = moved.frame.offset(50, 0);
  model().presentAppliedLayout({moved}, true);
  EXPECT_EQ(model().layoutAnimationDuration.get(), QuorvaneModel::appliedAnimationDuration);
  advance(milliseconds(1000));
  EXPECT_EQ(model().canvasBounds.get(), (Frame{-1000, -1000, 6000, 4000}));
  EXPECT_EQ(model().zoom.get(), 1.3);
  EXPECT_FALSE(model().appliedPresentationTask);
}

TEST_F(LayoutPresentation, AnAppliedLayoutOutsideTheCanvasIsReframed) {
  const Frame bounds{0, 0, 1920, 1080};
  Screen outside = a_;
  outside.frame = outside.frame.offset(1, 0);
  const auto fitted = *QuorvaneModel::fittedBounds({outside});

  // Without animation: at once.
  model().transitionLayout({a_}, false, 0.3, false, false, std::nullopt);
  model().canvasBounds = bounds;
  model().presentAppliedLayout({outside}, false);
  EXPECT_EQ(model().canvasBounds.get(), fitted);

  // Animated: once the move is over, with a glide of its own.
  model().transitionLayout({a_}, false, 0.3, false, false, std::nullopt);
  model().canvasBounds = bounds;
  model().presentAppliedLayout({outside}, true);
  advance(milliseconds(310));
  EXPECT_EQ(model().canvasBounds.get(), bounds);
  advance(milliseconds(10));
  EXPECT_EQ(model().canvasBounds.get(), fitted);
  EXPECT_EQ(model().canvasBounds.hint(),
            AnimationHint::animated(Animation::easeInOut(QuorvaneModel::appliedReframeDuration)));
  EXPECT_FALSE(model().appliedPresentationTask);
}

TEST_F(LayoutPresentation, WhatTheUserDoesDuringTheWaitPreventsTheReframe) {
  const Frame bounds{0, 0, 1920, 1080};
  Screen outside = a_;
  outside.frame = outside.frame.offset(1, 0);
  const std::vector<std::function<void(QuorvaneModel&)>> interruptions{
      [](QuorvaneModel& m) { m.dragStart = {{"mac-a/A1", Frame{}}}; },
      [](QuorvaneModel& m) { m.canvasSize = Size{800, 600}; },
      [](QuorvaneModel& m) { m.zoom = 2.0; },
      [&](QuorvaneModel& m) { m.transitionLayout({outside}, false, 0.3, false, false, std::nullopt); },
  };
  for (size_t i = 0; i < interruptions.size(); ++i) {
    SCOPED_TRACE(i);
    model().dragStart.clear();
    model().canvasSize = Size{1200, 800};
    model().zoom = 1.0;
    model().transitionLayout({a_}, false, 0.3, false, false, std::nullopt);
    model().canvasBounds = bounds;
    model().presentAppliedLayout({outside}, true);
    advance(milliseconds(100));
    interruptions[i](model());
    advance(milliseconds(400));
    EXPECT_EQ(model().canvasBounds.get(), bounds);
  }
}

TEST_F(LayoutPresentation, ARestoreGlidesEvenUnasked) {
  model().transitionLayout({a_}, false, 0.3, false, false, std::nullopt);
  model().isRestoringLayout = true;
  model().observationMonitor.original = LayoutObservationMonitor::Keys{};
  Screen moved = a_;
  moved.frame = moved.frame.offset(10, 0);
  model().presentAppliedLayout({moved}, false);
  EXPECT_EQ(model().layoutAnimationDuration.get(), QuorvaneModel::restoredAnimationDuration);
  EXPECT_EQ(model().screens.hint(), AnimationHint::animated(Animation::easeInOut(0.4)));
}

TEST_F(LayoutPresentation, AnAppliedLayoutDuringAConnectionPresentationOnlyReplacesTheDraft) {
  model().transitionLayout({a_}, false, 0.3, false, false, std::nullopt);
  model().connectionPreviewScreens = std::vector<Screen>{a_, b_};
  model().presentAppliedLayout({b_}, true);
  EXPECT_EQ(model().screens.get(), std::vector<Screen>{b_});
  EXPECT_EQ(model().screens.hint(), AnimationHint::disabled());
  EXPECT_EQ(model().connectionPreviewScreens.get(), (std::vector<Screen>{a_, b_}));
  EXPECT_EQ(recordedEvents(), std::vector<std::string>{"phase/nativeReadback"});

  model().cancelConnectionPresentation();
  EXPECT_FALSE(model().connectionPreviewScreens.get());
  EXPECT_EQ(recordedEvents().back(), "cancel/cancelled");
  model().cancelConnectionPresentation();
  EXPECT_EQ(recordedEvents().size(), 2u);
}

}  // namespace
}  // namespace tw::testing
