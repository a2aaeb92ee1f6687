#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "controller/editing/testing_editing.hpp"

namespace tw::testing {
namespace {

class KeyboardEditing : public EditingTest {
 protected:
  // The selected screen A/U1 at the origin and one other screen.
  QuorvaneModel& selected(Frame other, bool helperless = false) {
    Screen moving = makePrimaryScreen("A", "U1", {0, 0, 100, 100});
    moving.helperAvailable = !helperless;
    auto& model = editing({moving, makePrimaryScreen("B", "V1", other)});
    model.selection = std::string("A/U1");
    return model;
  }
};

TEST_F(KeyboardEditing, AStepSnapsToANearEdgeAndADiagonalOneOnlyAvoidsOverlap) {
  const struct {
    Frame other;
    double dx;
    double dy;
    Frame expected;
  } cases[] = {
      {{104, 20, 100, 100}, 10, 0, {4, 0, 100, 100}},    // edges touch instead of overlapping
      {{120, 0, 100, 100}, 10, 0, {10, 0, 100, 100}},    // nothing in reach: the plain step
      {{104, 20, 100, 100}, 10, 10, {4, 10, 100, 100}},  // pushed out, never snapped
      {{0, 300, 100, 100}, 0, -10, {0, -10, 100, 100}},
  };
  for (const auto& c : cases) {
    auto& model = selected(c.other);
    model.contactGuideMode = true;
    model.nudge(c.dx, c.dy, {});
    EXPECT_EQ(frameOf(model, "A/U1"), c.expected) << c.dx << "," << c.dy << " beside x " << c.other.x;
    EXPECT_EQ(model.revision, 1);
    EXPECT_FALSE(model.contactGuideMode);
    EXPECT_EQ(model.guideScreenIDs.get(), (std::set<std::string>{"A/U1"}));
    EXPECT_TRUE(model.dirty.get());
  }
}

TEST_F(KeyboardEditing, AStepMovesAHelperlessMacWhole) {
  Screen second = makeScreen("A", "U2", {100, 0, 100, 100});
  second.helperAvailable = false;
  auto& model = editing({makePrimaryScreen("A", "U1", {0, 0, 100, 100}), second});
  model.selection = std::string("A/U1");
  model.nudge(0, 10, {});
  EXPECT_EQ(frameOf(model, "A/U1"), (Frame{0, 10, 100, 100}));
  EXPECT_EQ(frameOf(model, "A/U2"), (Frame{100, 10, 100, 100}));
  EXPECT_EQ(model.guideScreenIDs.get(), (std::set<std::string>{"A/U1", "A/U2"}));
}

TEST_F(KeyboardEditing, RefusedStepsChangeNothing) {
  const struct {
    const char* name;
    double dx;
    double dy;
    std::function<void(QuorvaneModel&)> prepare;
  } cases[] = {
      {"no step", 0, 0, nullptr},
      {"nothing selected", 10, 0, [](QuorvaneModel& model) { model.selection = std::nullopt; }},
      {"unknown selection", 10, 0, [](QuorvaneModel& model) { model.selection = std::string("A/U9"); }},
      {"during a drag", 10, 0, [](QuorvaneModel& model) { model.dragStart = {{"A/U1", Frame{0, 0, 100, 100}}}; }},
      {"layout blocked", 10, 0, [this](QuorvaneModel& model) { blockLayout(model); }},
      {"busy", 10, 0, [](QuorvaneModel& model) { model.busy = true; }},
      {"infinite step", std::numeric_limits<double>::infinity(), 0, nullptr},
  };
  for (const auto& c : cases) {
    auto& model = selected({0, 300, 100, 100});
    if (c.prepare) c.prepare(model);
    model.nudge(c.dx, c.dy, {});
    EXPECT_EQ(model.revision, 0) << c.name;
    EXPECT_EQ(frameOf(model, "A/U1"), (Frame{0, 0, 100, 100})) << c.name;
    EXPECT_TRUE(model.guideScreenIDs->empty()) << c.name;
  }
}

TEST_F(KeyboardEditing, ATypedCoordinateIsRoundedHalfAwayFromZeroAndNonsenseIsIgnored) {
  const struct {
    std::string axis;
    std::string text;
    std::optional<Frame> expected;  // none: refused
  } cases[] = {
      {"x", "7.5", Frame{8, 0, 100, 100}},
      {"x", "-2.5", Frame{-3, 0, 100, 100}},
      {"top", "40", Frame{0, 40, 100, 100}},
      {"y", " \t12\n", Frame{0, 12, 100, 100}},
      {"x", "\u3000" "25\u00a0", Frame{25, 0, 100, 100}},
      {"x", "99999.4", Frame{99999, 0, 100, 100}},
      {"x", "-100000", std::nullopt},
      {"x", "100000", std::nullopt},
      {"x", "nan", std::nullopt},
      {"x", "inf", std::nullopt},
      {"x", "1e400", std::nullopt},
      {"x", "abc", std::nullopt},
      {"x", "", std::nullopt},
      {"x", "0x10", std::nullopt},
      {"x", "1,5", std::nullopt},
      {"x", "12px", std::nullopt},
  };
  for (const auto& c : cases) {
    auto& model = selected({0, 300, 100, 100});
    model.setCoordinate(c.axis, c.text, {});
    EXPECT_EQ(frameOf(model, "A/U1"), c.expected.value_or(Frame{0, 0, 100, 100})) << c.text;
    EXPECT_EQ(model.revision, c.expected ? 1 : 0) << c.text;
  }
}

TEST_F(KeyboardEditing, ACoordinateIntoAnotherScreenIsPushedOutAlongItsAxisOnly) {
  auto& model = selected({150, 0, 100, 100});
  model.setCoordinate("x", "120", {});
  EXPECT_EQ(frameOf(model, "A/U1"), (Frame{50, 0, 100, 100}));
}

TEST_F(KeyboardEditing, AlignCentresOnTheFirstOtherScreen) {
  auto& model = selected({0, 300, 300, 100});
  model.align("centerX", {});
  EXPECT_EQ(frameOf(model, "A/U1"), (Frame{100, 0, 100, 100}));
  model.align("centerY", {});
  // Centred on it vertically it would overlap: pushed out the shortest way.
  EXPECT_EQ(frameOf(model, "A/U1"), (Frame{100, 200, 100, 100}));
  EXPECT_EQ(model.revision, 2);

  model.align("diagonal", {});
  EXPECT_EQ(model.revision, 3);
  EXPECT_EQ(frameOf(model, "A/U1"), (Frame{100, 200, 100, 100}));

  auto& alone = editing({makePrimaryScreen("A", "U1", {0, 0, 100, 100})});
  alone.selection = std::string("A/U1");
  alone.align("centerX", {});
  EXPECT_EQ(alone.revision, 0);
}

}  // namespace
}  // namespace tw::testing
