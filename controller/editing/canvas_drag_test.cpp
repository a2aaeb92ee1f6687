#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "controller/editing/testing_editing.hpp"

namespace tw::testing {
namespace {

constexpr char kDragOverlap[] = "화면이 겹칩니다.";

// Mac A with two side-by-side screens, Mac B with one well below them, so
// that a drag to the right meets no edge to slide along.
std::vector<Screen> dragDesk() {
  return {makePrimaryScreen("A", "U1", {0, 0, 100, 100}), makeScreen("A", "U2", {100, 0, 100, 100}),
          makePrimaryScreen("B", "V1", {0, 300, 100, 100})};
}

class CanvasDrag : public EditingTest {};

TEST_F(CanvasDrag, AMacWithoutAHelperMovesAsAWholeOtherwiseOnlyTheGrabbedScreen) {
  for (const bool helperless : {true, false}) {
    auto desk = dragDesk();
    desk[0].helperAvailable = !helperless;
    auto& model = editing(desk);
    model.move("A/U2", Size{500, 0}, 1, std::nullopt, {});

    const std::set<std::string> expected =
        helperless ? std::set<std::string>{"A/U1", "A/U2"} : std::set<std::string>{"A/U2"};
    EXPECT_EQ(model.draggingScreenIDs.get(), expected) << helperless;
    EXPECT_EQ(frameOf(model, "A/U2"), (Frame{600, 0, 100, 100})) << helperless;
    EXPECT_EQ(frameOf(model, "A/U1"), (helperless ? Frame{500, 0, 100, 100} : Frame{0, 0, 100, 100})) << helperless;
    EXPECT_EQ(frameOf(model, "B/V1"), (Frame{0, 300, 100, 100}));
    EXPECT_EQ(model.selection.get(), std::optional<std::string>("A/U2"));
    EXPECT_TRUE(model.contactGuideMode);
    EXPECT_EQ(model.guideScreenIDs.get(), expected);
  }
}

TEST_F(CanvasDrag, RefusedUpdatesChangeNothingAndStartNoDrag) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  RemoteControlTaskScope::Execution foreign = RemoteControlTaskScope::begin({}).value();
  const struct {
    const char* name;
    std::string id;
    Size translation;
    double scale;
    std::function<void(QuorvaneModel&)> prepare;
  } cases[] = {
      {"scale 0", "A/U2", {10, 0}, 0, nullptr},
      {"negative scale", "A/U2", {10, 0}, -1, nullptr},
      {"scale not a number", "A/U2", {10, 0}, nan, nullptr},
      {"infinite translation", "A/U2", {inf, 0}, 1, nullptr},
      {"unknown id", "A/U9", {10, 0}, 1, nullptr},
      {"layout blocked", "A/U2", {10, 0}, 1, [this](QuorvaneModel& model) { blockLayout(model); }},
      {"busy", "A/U2", {10, 0}, 1, [](QuorvaneModel& model) { model.busy = true; }},
      {"apply preview", "A/U2", {10, 0}, 1,
       [](QuorvaneModel& model) { model.applyPreviewScreens = model.screens.get(); }},
      {"foreign remote transaction", "A/U2", {10, 0}, 1,
       [&](QuorvaneModel& model) { model.remoteTransactionID = foreign.id(); }},
  };
  for (const auto& c : cases) {
    auto& model = editing(dragDesk());
    if (c.prepare) c.prepare(model);
    const auto before = model.screens.get();
    model.move(c.id, c.translation, c.scale, std::nullopt, {});
    EXPECT_EQ(model.revision, 0) << c.name;
    EXPECT_EQ(model.screens.get(), before) << c.name;
    EXPECT_TRUE(model.dragStart.empty()) << c.name;
    EXPECT_TRUE(model.draggingScreenIDs->empty()) << c.name;
  }

  // The transaction's own work may edit.
  auto& model = editing(dragDesk());
  model.remoteTransactionID = foreign.id();
  model.move("A/U2", Size{0, -50}, 1, std::nullopt, foreign.context());
  EXPECT_EQ(model.revision, 1);
}

TEST_F(CanvasDrag, EveryUpdateCountsAndThePlacementIsSolvedOncePerDrag) {
  auto& model = editing(dragDesk());
  model.move("A/U2", Size{200, 0}, 2, std::nullopt, {});
  EXPECT_EQ(frameOf(model, "A/U2"), (Frame{200, 0, 100, 100}));
  ASSERT_TRUE(model.dragPlacementFeedback);

  // A marker in the cache shows whether the next update solved again.
  const std::vector<PlacementSpace::Edge> marker{{true, 12345, 0, 1}};
  model.dragPlacementFeedback->edges = marker;
  model.move("A/U2", Size{200, 0}, 2, std::nullopt, {});
  EXPECT_EQ(model.revision, 2);
  EXPECT_EQ(model.placementGlowEdges.get(), marker);
  model.move("A/U2", Size{300, 0}, 2, std::nullopt, {});
  EXPECT_EQ(model.placementGlowEdges.get(), marker);

  model.endDrag();
  model.move("A/U2", Size{200, 0}, 2, std::nullopt, {});
  ASSERT_TRUE(model.dragPlacementFeedback);
  EXPECT_NE(model.dragPlacementFeedback->edges, marker);
}

TEST_F(CanvasDrag, AReleaseRepairsTheDraftAndAnimatesOnlyWhatMoved) {
  for (const bool animations : {true, false}) {
    auto& model = editing(dragDesk());
    model.animationEnabled = animations;
    model.error = "old";
    model.move("A/U2", Size{300, 0}, 1, std::nullopt, {});
    ASSERT_EQ(frameOf(model, "A/U2"), (Frame{400, 0, 100, 100}));
    model.endDrag();

    // Apart from its Mac's other screen the dragged one goes back beside it.
    EXPECT_EQ(frameOf(model, "A/U2"), (Frame{100, 0, 100, 100})) << animations;
    EXPECT_EQ(model.error.get(), std::nullopt);
    EXPECT_EQ(model.releaseAlignmentIDs, (std::set<std::string>{"A/U2"}));
    EXPECT_EQ(model.releaseAlignmentAnimation, animations);
    EXPECT_EQ(model.layoutAnimationDuration.get(), animations ? std::optional(0.18) : std::nullopt);
    EXPECT_EQ(model.screens.hint(), animations ? AnimationHint::animated(Animation::easeOut(0.18)) : AnimationHint());
    EXPECT_TRUE(model.dragStart.empty());
    EXPECT_TRUE(model.draggingScreenIDs->empty());
    EXPECT_EQ(model.guideScreenIDs.get(), (std::set<std::string>{"A/U2"}));
  }
}

TEST_F(CanvasDrag, AReleaseWithoutChangePublishesNoScreensAndStillShowsTheGuides) {
  auto& model = editing(dragDesk());
  model.move("A/U2", Size{0, 0}, 1, std::nullopt, {});
  int published = 0;
  QObject::connect(&model, &QuorvaneModel::screensChanged, [&] { ++published; });
  model.endDrag();
  EXPECT_EQ(published, 0);
  EXPECT_FALSE(model.releaseAlignmentAnimation);
  EXPECT_TRUE(model.guidesVisible.get());
  advance(std::chrono::milliseconds(1200));
  EXPECT_FALSE(model.guidesVisible.get());
}

TEST_F(CanvasDrag, AGroupThatCannotBeRepairedGoesBackToItsStartWithTheReason) {
  auto& model = editing(dragDesk());
  model.move("A/U2", Size{0, -300}, 1, std::nullopt, {});
  // Where no repair can help: on top of another screen.
  model.screens.modify([](std::vector<Screen>& draft) { draft[1].frame = Frame{50, 50, 100, 100}; });
  model.endDrag();
  EXPECT_EQ(model.error.get(), std::optional<std::string>(kDragOverlap));
  EXPECT_EQ(frameOf(model, "A/U2"), (Frame{100, 0, 100, 100}));
  EXPECT_EQ(model.releaseAlignmentIDs, (std::set<std::string>{"A/U2"}));
}

TEST_F(CanvasDrag, GrabbingAScreenOfTheReleaseFreezesItsWholeGroupWhereItIsShown) {
  auto& model = editing(dragDesk());
  model.releaseAlignmentAnimation = true;
  model.releaseAlignmentIDs = {"A/U2", "B/V1"};
  const int64_t before = model.revision;

  // Another screen, or no presented frame: the animation runs on.
  model.freezeAlignmentDrag("A/U1", Frame{5, 5, 100, 100}, {});
  model.freezeAlignmentDrag("A/U2", std::nullopt, {});
  EXPECT_TRUE(model.releaseAlignmentAnimation);
  EXPECT_EQ(model.revision, before);

  model.freezeAlignmentDrag("A/U2", Frame{110, -5, 100, 100}, {});
  EXPECT_FALSE(model.releaseAlignmentAnimation);
  EXPECT_TRUE(model.releaseAlignmentIDs.empty());
  EXPECT_EQ(frameOf(model, "A/U2"), (Frame{110, -5, 100, 100}));
  EXPECT_EQ(frameOf(model, "B/V1"), (Frame{10, 295, 100, 100}));
  EXPECT_EQ(frameOf(model, "A/U1"), (Frame{0, 0, 100, 100}));
  EXPECT_EQ(model.revision, before + 1);
  EXPECT_TRUE(model.dirty.get());
}

}  // namespace
}  // namespace tw::testing
