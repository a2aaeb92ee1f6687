#include <gtest/gtest.h>

#include <chrono>

#include "controller/model/quorvane_model.hpp"
#include "controller/model/testing_model.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;

Screen feedbackDisplay(const std::string& device, const std::string& uuid, double x) {
  Screen screen;
  screen.device = device;
  screen.uuid = uuid;
  screen.physicalID = "phys-" + uuid;
  screen.frame = Frame{x, 0, 1920, 1080};
  screen.localFrame = screen.frame;
  screen.helperAvailable = true;
  return screen;
}

class PlacementFeedback : public ModelTest {
 protected:
  const Screen a = feedbackDisplay("mac-a", "A", 0);
  const Screen b = feedbackDisplay("mac-a", "B", 1920);
  const Screen c = feedbackDisplay("mac-b", "C", 3840);
  const std::vector<PlacementSpace::Edge> edges{PlacementSpace::Edge{true, 1920, 0, 1080}};

  // A model dragging C (the only screen of its Mac) with animations on.
  QuorvaneModel& dragging() {
    auto& model = make();
    model.screens = std::vector<Screen>{a, b, c};
    model.draggingScreenIDs = std::set<std::string>{c.id()};
    model.animationEnabled = true;
    return model;
  }
  // A release: nothing moves any more.
  static void release(QuorvaneModel& model) {
    model.draggingScreenIDs = std::set<std::string>{};
    model.updatePlacementGlow({});
  }
};

TEST_F(PlacementFeedback, AReleasedGlowFadesAndItsDataGoesAfterTheFade) {
  auto& model = dragging();
  model.updatePlacementGlow(edges);
  EXPECT_TRUE(model.placementGlowVisible.get());
  EXPECT_EQ(model.placementGlowEdges.get(), edges);
  EXPECT_EQ(model.placementGlowScreens.get(), (std::vector<Screen>{a, b}));
  EXPECT_EQ(model.placementGlowMovingDevices.get(), (std::set<std::string>{"mac-b"}));

  release(model);
  advance(290ms);
  EXPECT_TRUE(model.placementGlowVisible.get());
  advance(10ms);
  EXPECT_FALSE(model.placementGlowVisible.get());
  EXPECT_FALSE(model.placementGlowEdges->empty());
  advance(600ms);
  EXPECT_TRUE(model.placementGlowEdges->empty());
  EXPECT_TRUE(model.placementGlowScreens->empty());
  EXPECT_TRUE(model.placementGlowMovingDevices->empty());
  EXPECT_FALSE(model.glowCleanupTask);
}

TEST_F(PlacementFeedback, AShowWithinTheFadeKeepsTheGlowAndAStaleHideChangesNothing) {
  auto& model = dragging();
  model.updatePlacementGlow(edges);
  release(model);
  advance(200ms);
  model.draggingScreenIDs = std::set<std::string>{c.id()};
  model.updatePlacementGlow(edges);
  advance(2s);
  EXPECT_TRUE(model.placementGlowVisible.get());
  EXPECT_EQ(model.placementGlowEdges.get(), edges);

  // A hide whose generation was overtaken, though never cancelled, leaves
  // the glow alone.
  release(model);
  ++model.glowGeneration;
  advance(1s);
  EXPECT_TRUE(model.placementGlowVisible.get());
  EXPECT_EQ(model.placementGlowEdges.get(), edges);
}

TEST_F(PlacementFeedback, WithoutAnimationTheGlowGoesAtOnce) {
  auto& model = dragging();
  model.reduceMotion = true;
  model.updatePlacementGlow(edges);
  release(model);
  EXPECT_FALSE(model.placementGlowVisible.get());
  EXPECT_TRUE(model.placementGlowEdges->empty());
  EXPECT_TRUE(model.placementGlowScreens->empty());
  EXPECT_FALSE(model.glowCleanupTask);
}

TEST_F(PlacementFeedback, ADragWithoutEdgesShowsTheGlowForAnotherScreenOfItsMac) {
  auto& model = dragging();
  model.draggingScreenIDs = std::set<std::string>{a.id()};
  model.updatePlacementGlow({});
  EXPECT_TRUE(model.placementGlowVisible.get());
  EXPECT_EQ(model.placementGlowScreens.get(), (std::vector<Screen>{b, c}));
  EXPECT_EQ(model.placementGlowMovingDevices.get(), (std::set<std::string>{"mac-a"}));

  // C alone on its Mac, and no edges: nothing to show.
  auto& alone = dragging();
  alone.updatePlacementGlow({});
  EXPECT_FALSE(alone.placementGlowVisible.get());
}

TEST_F(PlacementFeedback, GuidesHideAfterTheLastShowAndTheirIdsGoAfterTheFade) {
  auto& model = dragging();
  model.showMovementGuides({c.id()});
  advance(500ms);
  model.showMovementGuides({c.id()});  // the wait starts again
  advance(890ms);
  EXPECT_TRUE(model.guidesVisible.get());
  advance(10ms);
  EXPECT_FALSE(model.guidesVisible.get());
  EXPECT_EQ(model.guideScreenIDs.get(), (std::set<std::string>{c.id()}));

  // A show inside the fade cancels the clearing.
  model.showMovementGuides({b.id()});
  advance(250ms);
  EXPECT_TRUE(model.guidesVisible.get());
  EXPECT_EQ(model.guideScreenIDs.get(), (std::set<std::string>{b.id()}));
  advance(900ms);
  EXPECT_FALSE(model.guidesVisible.get());
  advance(250ms);
  EXPECT_TRUE(model.guideScreenIDs->empty());
  EXPECT_FALSE(model.guideHideTask);
}

TEST_F(PlacementFeedback, AnEmptyShowAndAClearHideTheGuidesAtOnce) {
  auto& model = dragging();
  model.showMovementGuides({c.id()});
  model.showMovementGuides({});
  EXPECT_FALSE(model.guidesVisible.get());
  EXPECT_FALSE(model.guideHideTask);

  model.showMovementGuides({c.id()});
  model.contactGuideMode = true;
  model.clearMovementGuides();
  EXPECT_FALSE(model.guidesVisible.get());
  EXPECT_TRUE(model.guideScreenIDs->empty());
  EXPECT_FALSE(model.contactGuideMode);
  EXPECT_FALSE(model.guideHideTask);
}

}  // namespace
}  // namespace tw::testing
