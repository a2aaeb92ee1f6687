#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "controller/canvas/canvas_viewport.hpp"
#include "controller/model/quorvane_model.hpp"
#include "controller/model/testing_model.hpp"
#include "model/testing_screens.hpp"

namespace tw::testing {
namespace {

using std::chrono::milliseconds;

class ConnectionPresentation : public AnimatedCanvasModelTest {
 protected:
  void SetUp() override {
    AnimatedCanvasModelTest::SetUp();
    model().addresses = {{"mac-a", ""}, {"mac-b", "b.sim"}, {"mac-n", "n.sim"}};
  }

  // Takes `now` in as if an observation had published it over `shown`.
  void observe(const std::vector<Screen>& shown, const std::vector<Screen>& now) {
    auto& m = model();
    if (m.screens.get() != shown) m.screens = shown;
    const auto painted = m.canvasScreens();
    const Frame bounds = m.canvasBounds;
    const double zoom = m.zoom;
    m.screens = now;
    m.presentConnectionObservation(shown, painted, bounds, zoom);
  }

  const Screen a_ = makeScreen("mac-a", "A1", Frame{0, 0, 1920, 1080});
  const Screen b_ = makeScreen("mac-b", "B1", Frame{1920, 0, 1440, 900});
  const Screen n_ = makeScreen("mac-n", "N1", Frame{-1440, 0, 1440, 900});
};

TEST_F(ConnectionPresentation, AMacThatLeavesFadesThenTheRestCloseRanks) {
  observe({a_, b_}, {a_});
  EXPECT_EQ(model().connectionPreviewScreens.get(), (std::vector<Screen>{a_, b_}));
  EXPECT_EQ(model().connectionDepartingIDs.get(), std::set<std::string>{b_.id()});
  EXPECT_TRUE(model().connectionDepartureStarted.get());

  advance(milliseconds(399));
  EXPECT_EQ(model().connectionDepartingIDs->size(), 1u);
  advance(milliseconds(1));
  EXPECT_EQ(model().connectionPreviewScreens.get(), std::vector<Screen>{a_});
  EXPECT_TRUE(model().connectionDepartingIDs->empty());
  EXPECT_FALSE(model().connectionDepartureStarted.get());

  advance(milliseconds(16));
  EXPECT_EQ(model().layoutAnimationDuration.get(), QuorvaneModel::connectionSettleDuration);
  EXPECT_EQ(model().canvasBounds.get(), *QuorvaneModel::fittedBounds({a_}));
  advance(milliseconds(399));
  EXPECT_TRUE(model().connectionPreviewScreens.get());
  advance(milliseconds(1));
  EXPECT_FALSE(model().connectionPreviewScreens.get());
  EXPECT_FALSE(model().connectionPresentationTask);
  EXPECT_EQ(recordedEvents("presentation"), (std::vector<std::string>{"begin/disconnected", "phase/disconnected",
                                                                      "phase/settling", "complete/disconnected"}));
}

TEST_F(ConnectionPresentation, AMacThatJoinsOnTheLeftSlidesInFromTheLeftEdge) {
  observe({a_}, {n_, a_});
  // The old picture, without the newcomer.
  EXPECT_EQ(model().connectionPreviewScreens.get(), std::vector<Screen>{a_});
  EXPECT_EQ(model().connectionArrivalIDs, std::set<std::string>{n_.id()});
  drain();
  // The camera glides to frame the whole target.
  EXPECT_EQ(model().layoutAnimationDuration.get(), QuorvaneModel::connectionLayoutDuration);
  EXPECT_EQ(model().canvasBounds.get(), *QuorvaneModel::fittedBounds({n_, a_}));

  advance(milliseconds(600));
  const auto staged = *model().connectionPreviewScreens.get();
  ASSERT_EQ(staged.size(), 2u);
  EXPECT_EQ(staged[0], a_);
  const CanvasViewport viewport(model().canvasSize, model().canvasBounds, model().zoom);
  EXPECT_EQ(staged[1].id(), n_.id());
  EXPECT_NEAR(staged[1].frame.maxX(), viewport.world.x - 3 / viewport.scale, 1e-9);
  EXPECT_EQ(staged[1].frame.y, n_.frame.y);
  EXPECT_FALSE(model().layoutAnimationDuration.get());

  advance(milliseconds(16));
  EXPECT_EQ(model().connectionPreviewScreens.get(), (std::vector<Screen>{n_, a_}));
  EXPECT_EQ(model().layoutAnimationDuration.get(), QuorvaneModel::connectionArrivalDuration);
  advance(milliseconds(500));
  EXPECT_FALSE(model().connectionPreviewScreens.get());
  EXPECT_TRUE(model().connectionArrivalIDs.empty());
  EXPECT_EQ(recordedEvents("presentation"),
            (std::vector<std::string>{"begin/connected", "settle/accepted", "phase/settling", "phase/connected",
                                      "phase/accepted", "complete/connected"}));
}

TEST_F(ConnectionPresentation, WithoutAnimationTheCanvasShowsTheResultAtOnce) {
  struct Case {
    const char* name;
    std::function<void(QuorvaneModel&)> setUp;
    const char* event;
  };
  const std::vector<Case> cases{
      {"reduce motion", [](QuorvaneModel& m) { m.reduceMotion = true; }, "skip/reduceMotion"},
      {"editor not shown", [](QuorvaneModel& m) { m.animationEnabled = false; }, "skip/disabled"},
      {"no canvas", [](QuorvaneModel& m) { m.canvasSize = Size{}; }, "skip/empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model().reduceMotion = false;
    model().animationEnabled = true;
    model().canvasSize = Size{1200, 800};
    c.setUp(model());
    const auto before = recordedEvents("presentation").size();
    observe({a_, b_}, {a_});
    EXPECT_FALSE(model().connectionPreviewScreens.get());
    EXPECT_EQ(model().canvasScreens(), std::vector<Screen>{a_});
    ASSERT_EQ(recordedEvents("presentation").size(), before + 1);
    EXPECT_EQ(recordedEvents("presentation").back(), c.event);
  }
}

TEST_F(ConnectionPresentation, TheFirstObservationAndUnchangedOwnersStartNothing) {
  observe({}, {a_, b_});
  EXPECT_FALSE(model().connectionPreviewScreens.get());
  EXPECT_FALSE(model().connectionPresentationTask);
  EXPECT_EQ(recordedEvents("presentation"), std::vector<std::string>{"skip/empty"});
  Screen moved = b_;
  moved.frame = moved.frame.offset(0, 100);
  observe({a_, b_}, {a_, moved});
  EXPECT_FALSE(model().connectionPreviewScreens.get());
  EXPECT_EQ(recordedEvents("presentation").size(), 1u);
}

TEST_F(ConnectionPresentation, ANewOwnerChangeReplacesTheRunningPresentation) {
  observe({a_}, {a_, b_});
  advance(milliseconds(100));
  const Frame cameraThen = model().canvasBounds;

  // Same owners: only the camera goes back to what was passed.
  Screen moved = b_;
  moved.frame = moved.frame.offset(0, 50);
  model().screens = std::vector<Screen>{a_, moved};
  model().presentConnectionObservation({a_, b_}, model().canvasScreens(), Frame{1, 2, 3, 4}, 2.0);
  EXPECT_EQ(model().canvasBounds.get(), (Frame{1, 2, 3, 4}));
  EXPECT_EQ(model().zoom.get(), 2.0);
  EXPECT_EQ(recordedEvents("presentation").size(), 3u);

  // Another Mac joins mid-way: the first is replaced, its arrival carried over.
  model().screens = std::vector<Screen>{n_, a_, moved};
  model().presentConnectionObservation({a_, moved}, model().canvasScreens(), cameraThen, 1.0);
  EXPECT_EQ(model().connectionArrivalIDs, (std::set<std::string>{moved.id(), n_.id()}));
  drain();
  const auto list = recordedEvents("presentation");
  ASSERT_GE(list.size(), 6u);
  EXPECT_EQ(list[3], "cancel/replaced");
  EXPECT_EQ(list[4], "begin/connected");
  EXPECT_EQ(std::count(list.begin(), list.end(), "cancel/cancelled"), 1);

  for (int step = 0; step < 40; ++step) advance(milliseconds(50));
  EXPECT_FALSE(model().connectionPreviewScreens.get());
  EXPECT_EQ(recordedEvents("presentation").back(), "complete/connected");
}

}  // namespace
}  // namespace tw::testing
