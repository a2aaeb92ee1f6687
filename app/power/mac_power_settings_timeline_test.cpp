#include <gtest/gtest.h>

#include <QPointF>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/power/mac_power_settings_view_model.hpp"
#include "app/power/mac_power_timeline_animator.hpp"
#include "app/power/testing_power_draft.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"

namespace tw {
namespace {

using Field = MacPowerField;
using testing::powerDraft;

class MacPowerSettingsTimelineTest : public testing::EventLoopTest {
 protected:
  MacPowerSettingsViewModel& make(MacPowerSettingsDraft settings, MacPowerSettingsViewModel::Options options = {},
                                  double width = 1108) {
    animator_ = std::make_unique<MacPowerTimelineAnimator>(clock_);
    options.settings = settings;
    options.presentation = animator_.get();
    options.reduceMotion = true;
    if (options.observedFields.empty()) options.observedFields = {Field::screenSaver, Field::displayOff, Field::lock};
    model_ = std::make_unique<MacPowerSettingsViewModel>(std::move(options));
    QObject::connect(model_.get(), &MacPowerSettingsViewModel::onCommit,
                     [this](const MacPowerSettingsDraft&, const MacPowerSettingsDraft& draft) { commits_.push_back(draft); });
    model_->setTimelineWidth(width);
    model_->appear();
    return *model_;
  }
  std::optional<MacPowerSettingsViewModel::Handle> handle(Field field) const {
    for (const auto& h : model_->handles())
      if (h.field == field) return h;
    return std::nullopt;
  }
  // A pointer drag of `points` in small steps, as the pointer reports it.
  void drag(Field field, double points, bool release = true) {
    model_->dragChanged(field, 0);
    const int steps = 20;
    for (int i = 1; i <= steps; ++i) {
      advance(std::chrono::milliseconds(10));
      model_->dragChanged(field, points * i / steps);
    }
    if (release) model_->dragEnded(field, points);
  }

  std::unique_ptr<MacPowerTimelineAnimator> animator_;
  std::unique_ptr<MacPowerSettingsViewModel> model_;
  std::vector<MacPowerSettingsDraft> commits_;
};

TEST(MacPowerTimelineGeometry, InsetViewportTimedWidthAndMirroring) {
  const struct {
    double width;
    bool rightToLeft;
    double viewport, timed, nowX, neverX;
  } cases[] = {
      {1108, false, 948, 920, 80, 1028},
      {1108, true, 948, 920, 1028, 80},
      {100, false, 1, 1, 80, 81},
      {std::nan(""), false, 1, 1, std::nan(""), std::nan("")},
  };
  for (const auto& c : cases) {
    const MacPowerTimelineGeometry geometry(c.width, c.rightToLeft);
    EXPECT_EQ(geometry.viewport(), c.viewport) << c.width;
    EXPECT_EQ(geometry.timedWidth(), c.timed) << c.width;
    if (std::isfinite(c.width)) {
      EXPECT_EQ(geometry.drawnX(0), c.nowX) << c.width << c.rightToLeft;
      EXPECT_EQ(geometry.drawnX(geometry.viewport()), c.neverX) << c.width << c.rightToLeft;
    }
  }
}

TEST_F(MacPowerSettingsTimelineTest, HandlesRestWhereTheirTimersFireAndTheNeverTickEndsTheRow) {
  for (const bool rightToLeft : {false, true}) {
    MacPowerSettingsViewModel::Options options;
    options.rightToLeft = rightToLeft;
    auto& model = make(powerDraft(300, 600, 60), options);
    const auto mirrored = [&](double x) { return rightToLeft ? 1108 - x : x; };
    ASSERT_EQ(model.handles().size(), 2u);
    EXPECT_NEAR(handle(Field::screenSaver)->x, mirrored(80 + 300 * 920.0 / 10800), 1e-9);
    EXPECT_EQ(handle(Field::screenSaver)->y, 33);
    EXPECT_NEAR(handle(Field::displayOff)->x, mirrored(80 + 600 * 920.0 / 10800), 1e-9);
    EXPECT_EQ(handle(Field::displayOff)->y, 87);
    const auto ticks = model.ticks();
    ASSERT_EQ(ticks.size(), 13u);
    EXPECT_NEAR(ticks.front().x, mirrored(80 + 60 * 920.0 / 10800), 1e-9);
    EXPECT_NEAR(ticks[11].x, mirrored(1000), 1e-9);
    EXPECT_TRUE(ticks.back().never);
    EXPECT_EQ(ticks.back().x, mirrored(1028));
    EXPECT_EQ(model.tickHelp(ticks.back()), "Turn display off · Manually only");
    EXPECT_EQ(model.tickHelp(ticks[3]), "Turn display off · After 5 min");
  }
}

TEST_F(MacPowerSettingsTimelineTest, AMacWithoutADisplayOffValueHasOnlyTheScreenSaverHandle) {
  MacPowerSettingsViewModel::Options options;
  options.observedFields = {Field::screenSaver, Field::lock};
  options.lockMomentAvailable = true;
  auto& model = make(powerDraft(300, std::nullopt, 60), options);
  const auto handles = model.handles();
  ASSERT_EQ(handles.size(), 1u);
  EXPECT_EQ(handles[0].field, Field::screenSaver);
  // The lock follows the screen saver: 360 s.
  EXPECT_NEAR(model.lockPosition(), 360 * 920.0 / 10800, 1e-9);
  model.setTimelinePointer(QPointF(80 + 360 * 920.0 / 10800, 60));
  EXPECT_TRUE(model.lockHovered());
}

TEST_F(MacPowerSettingsTimelineTest, LockHoveredOnlyOnTheTickWhileNothingMoves) {
  // Lock at 360 s: drawn at 110.67, its rectangle x 103.67 to 117.67, y 51 to 69.
  const double lockX = 80 + 360 * 920.0 / 10800;
  const struct {
    const char* name;
    MacPowerSettingsDraft settings;
    QPointF pointer;
    bool rightToLeft = false;
    bool available = true;
    bool applying = false;
    bool dragging = false;
    bool hovered;
  } cases[] = {
      {"on the tick", powerDraft(300, 600, 60), {lockX, 60}, false, true, false, false, true},
      {"top-left corner", powerDraft(300, 600, 60), {lockX - 6.99, 51}, false, true, false, false, true},
      {"right of it", powerDraft(300, 600, 60), {lockX + 7.01, 60}, false, true, false, false, false},
      {"above it", powerDraft(300, 600, 60), {lockX, 50.5}, false, true, false, false, false},
      {"mirrored", powerDraft(300, 600, 60), {1108 - lockX, 60}, true, true, false, false, true},
      {"mirrored, unmirrored x", powerDraft(300, 600, 60), {lockX, 60}, true, true, false, false, false},
      {"unavailable", powerDraft(300, 600, 60), {lockX, 60}, false, false, false, false, false},
      {"applying", powerDraft(300, 600, 60), {lockX, 60}, false, true, true, false, false},
      {"dragging", powerDraft(300, 600, 60), {lockX, 60}, false, true, false, true, false},
      {"exactly three hours", powerDraft(7200, std::nullopt, 3600), {1000, 60}, false, true, false, false, true},
      {"beyond three hours", powerDraft(7200, std::nullopt, 14400), {1000, 60}, false, true, false, false, false},
      {"no lock", powerDraft(300, 600, std::nullopt), {lockX, 60}, false, true, false, false, false},
  };
  for (const auto& c : cases) {
    MacPowerSettingsViewModel::Options options;
    options.rightToLeft = c.rightToLeft;
    options.lockMomentAvailable = c.available;
    options.applying = c.applying;
    auto& model = make(c.settings, options);
    model.setTimelinePointer(c.pointer);
    if (c.dragging) model.dragChanged(Field::displayOff, 0);
    EXPECT_EQ(model.lockHovered(), c.hovered) << c.name;
    if (c.hovered) {
      // Over the lock, help texts step aside and no marker lights up.
      model.hoverHandle(Field::screenSaver, true);
      EXPECT_EQ(handle(Field::screenSaver)->help, "") << c.name;
      EXPECT_FALSE(handle(Field::screenSaver)->highlighted) << c.name;
      EXPECT_EQ(model.tickHelp(model.ticks().back()), "") << c.name;
    }
  }
  auto& model = make(powerDraft(300, 600, 60));
  model.setTimelinePointer(QPointF(lockX, 60));
  model.setTimelinePointer(std::nullopt);
  EXPECT_FALSE(model.lockHovered()) << "the pointer left";
}

TEST_F(MacPowerSettingsTimelineTest, ArrowKeysStepThroughAdjustAndMirrorRightToLeft) {
  const struct {
    MacPowerSettingsDraft settings;
    Field field;
    int key;
    bool rightToLeft;
    std::optional<MacPowerSettingsDraft> committed;
  } cases[] = {
      {powerDraft(300, 600, 60), Field::displayOff, Qt::Key_Right, false, powerDraft(300, 1200, 60)},
      {powerDraft(300, 10800, 60), Field::displayOff, Qt::Key_Right, false, powerDraft(300, std::nullopt, 60)},
      {powerDraft(300, std::nullopt, 60), Field::displayOff, Qt::Key_Right, false, std::nullopt},
      {powerDraft(60, 600, 60), Field::screenSaver, Qt::Key_Left, false, std::nullopt},
      {powerDraft(300, 600, 60), Field::displayOff, Qt::Key_Left, true, powerDraft(300, 1200, 60)},
      {powerDraft(300, 600, 60), Field::displayOff, Qt::Key_Right, true, powerDraft(300, 300, 60)},
      {powerDraft(300, 600, 60), Field::screenSaver, Qt::Key_Left, false, powerDraft(180, 600, 60)},
  };
  for (const auto& c : cases) {
    commits_.clear();
    MacPowerSettingsViewModel::Options options;
    options.rightToLeft = c.rightToLeft;
    auto& model = make(c.settings, options);
    model.focusHandle(c.field, true);
    EXPECT_TRUE(model.handleKey(c.field, c.key));
    ASSERT_EQ(commits_.size(), c.committed ? 1u : 0u);
    if (c.committed) {
      EXPECT_EQ(commits_[0], *c.committed);
      EXPECT_EQ(model.settings(), *c.committed);
    }
    EXPECT_TRUE(model.keyboardFocus());
    EXPECT_TRUE(handle(c.field)->focusRing);
  }
  auto& model = make(powerDraft(300, 10800, 60));
  model.handleKey(Field::displayOff, Qt::Key_Right);
  EXPECT_EQ(handle(Field::displayOff)->valueText, "Manually only");
  EXPECT_EQ(handle(Field::displayOff)->accessibilityValue, "Manually only");
  EXPECT_FALSE(model.handleKey(Field::displayOff, Qt::Key_Up)) << "other keys are not the handle's";
}

TEST_F(MacPowerSettingsTimelineTest, AccessibilityStepsLengthenInBothDirections) {
  for (const bool rightToLeft : {false, true}) {
    commits_.clear();
    MacPowerSettingsViewModel::Options options;
    options.rightToLeft = rightToLeft;
    auto& model = make(powerDraft(300, 600, 60), options);
    model.accessibilityStep("displayOff", 1);
    model.accessibilityStep("displayOff", 0);
    model.accessibilityStep("screenSaver", -1);
    ASSERT_EQ(commits_.size(), 2u) << rightToLeft;
    EXPECT_EQ(commits_[0], powerDraft(300, 1200, 60));
    EXPECT_EQ(commits_[1], powerDraft(180, 1200, 60));
  }
}

TEST_F(MacPowerSettingsTimelineTest, StepsDoNothingWhileDraggingApplyingOrOnAFieldNotEditable) {
  for (const char* situation : {"dragging", "applying", "not editable"}) {
    commits_.clear();
    MacPowerSettingsViewModel::Options options;
    if (std::string(situation) == "not editable") options.editableFields = {Field::screenSaver, Field::lock};
    auto& model = make(powerDraft(300, 600, 60), options);
    if (std::string(situation) == "dragging") model.dragChanged(Field::screenSaver, 0);
    if (std::string(situation) == "applying") model.setApplying(true);
    EXPECT_TRUE(model.handleKey(Field::displayOff, Qt::Key_Right)) << situation;
    model.accessibilityStep("displayOff", 1);
    EXPECT_TRUE(commits_.empty()) << situation;
    EXPECT_FALSE(model.keyboardFocus()) << situation;
    if (std::string(situation) != "dragging") {
      EXPECT_FALSE(handle(Field::displayOff)->takesPointer) << situation;
      EXPECT_FALSE(handle(Field::displayOff)->enabled) << situation;
      // A drag on it does not start either.
      model.dragChanged(Field::displayOff, 0);
      EXPECT_FALSE(animator_->drag.get()) << situation;
    }
  }
}

TEST_F(MacPowerSettingsTimelineTest, ADragCommitsOnceAtReleaseAndDimsTheOtherHandle) {
  for (const bool rightToLeft : {false, true}) {
    commits_.clear();
    MacPowerSettingsViewModel::Options options;
    options.rightToLeft = rightToLeft;
    auto& model = make(powerDraft(300, 600, 60), options);
    model.focusHandle(Field::screenSaver, true);
    model.adjust(Field::screenSaver, 0);
    ASSERT_TRUE(model.keyboardFocus());
    model.setTimelinePointer(QPointF(130, 70));
    // About 60 points later: one stop on, 1200 s.
    drag(Field::displayOff, rightToLeft ? -60 : 60, /*release=*/false);
    EXPECT_TRUE(commits_.empty()) << "nothing while the pointer moves";
    EXPECT_EQ(model.shown(), powerDraft(300, 1200, 60));
    EXPECT_EQ(model.focused(), Field::displayOff);
    EXPECT_FALSE(model.keyboardFocus());
    EXPECT_FALSE(model.timelinePointer()) << "the pointer is not tracked during a drag";
    model.setTimelinePointer(QPointF(10, 10));
    EXPECT_FALSE(model.timelinePointer());
    const auto dragged = handle(Field::displayOff);
    EXPECT_TRUE(dragged->dragging);
    EXPECT_TRUE(dragged->highlighted);
    EXPECT_EQ(dragged->z, 2);
    EXPECT_EQ(dragged->opacity, 1);
    const auto other = handle(Field::screenSaver);
    EXPECT_EQ(other->opacity, 0.25);
    EXPECT_FALSE(other->labelShown);
    EXPECT_FALSE(other->takesPointer);
    EXPECT_EQ(other->z, 1);
    EXPECT_FALSE(other->focusRing);
    model.dragEnded(Field::displayOff, rightToLeft ? -60 : 60);
    ASSERT_EQ(commits_.size(), 1u) << rightToLeft;
    EXPECT_EQ(commits_[0], powerDraft(300, 1200, 60));
    EXPECT_EQ(handle(Field::screenSaver)->opacity, 1);
    EXPECT_NEAR(handle(Field::displayOff)->x, rightToLeft ? 1108 - 80 - 1200 * 920.0 / 10800 : 80 + 1200 * 920.0 / 10800,
                1e-9);
  }
}

TEST_F(MacPowerSettingsTimelineTest, PressAndReleaseWithoutMovingCommitsNothing) {
  auto& model = make(powerDraft(300, 600, 60));
  model.dragChanged(Field::displayOff, 0);
  EXPECT_TRUE(animator_->drag.get());
  model.dragEnded(Field::displayOff, 0);
  EXPECT_TRUE(commits_.empty());
  EXPECT_FALSE(animator_->drag.get());
}

TEST_F(MacPowerSettingsTimelineTest, WhatEndsADragEarlyLeavesItsReleaseWithoutACommit) {
  const char* causes[] = {"escape", "owner", "resize", "cancelled"};
  for (const char* cause : causes) {
    commits_.clear();
    auto& model = make(powerDraft(300, 600, 60));
    drag(Field::displayOff, 60, /*release=*/false);
    const std::string why = cause;
    MacPowerSettingsDraft expected = powerDraft(300, 600, 60);
    double width = 1108;
    if (why == "escape") {
      EXPECT_TRUE(model.handleKey(Field::displayOff, Qt::Key_Escape));
    } else if (why == "owner") {
      expected = powerDraft(300, 1800, 60);
      model.setSettings(expected);
    } else if (why == "resize") {
      width = 1300;
      model.setTimelineWidth(width);
    } else {
      model.dragCancelled(Field::displayOff);
    }
    EXPECT_FALSE(animator_->drag.get()) << cause;
    EXPECT_EQ(model.shown(), expected) << cause;
    EXPECT_EQ(model.ignoreGesture(), why != "cancelled") << cause;
    const double viewport = width - 160;
    EXPECT_NEAR(handle(Field::displayOff)->x, 80 + *expected.displayOffAfter * (viewport - 28) / 10800, 1e-9)
        << cause;
    if (why != "cancelled") {
      // The rest of the gesture is ignored, its release commits nothing.
      model.dragChanged(Field::displayOff, 120);
      EXPECT_FALSE(animator_->drag.get()) << cause;
      model.dragEnded(Field::displayOff, 120);
    }
    EXPECT_TRUE(commits_.empty()) << cause;
    EXPECT_FALSE(model.ignoreGesture()) << cause;
    // The next gesture works again.
    drag(Field::displayOff, 120);
    EXPECT_EQ(commits_.size(), 1u) << cause;
  }
  auto& model = make(powerDraft(300, 600, 60));
  EXPECT_TRUE(model.handleKey(Field::displayOff, Qt::Key_Escape)) << "consumed without a drag";
  EXPECT_FALSE(model.ignoreGesture());
  EXPECT_EQ(model.settings(), powerDraft(300, 600, 60));
}

TEST_F(MacPowerSettingsTimelineTest, HoverHighlightsAndValueTextsSayWhatOffMeans) {
  auto& model = make(powerDraft(std::nullopt, std::nullopt, 60));
  EXPECT_EQ(handle(Field::screenSaver)->valueText, "Off");
  EXPECT_EQ(handle(Field::displayOff)->valueText, "Manually only");
  model.hoverHandle(Field::displayOff, true);
  EXPECT_TRUE(handle(Field::displayOff)->highlighted);
  EXPECT_FALSE(handle(Field::screenSaver)->highlighted);
  model.hoverHandle(Field::screenSaver, false);
  EXPECT_EQ(model.hovered(), Field::displayOff) << "leaving another handle keeps this one";
  model.hoverHandle(Field::displayOff, false);
  EXPECT_FALSE(model.hovered());
  auto& timed = make(powerDraft(300, 5400, 60));
  EXPECT_EQ(handle(Field::displayOff)->valueText, "1h 30m");
  EXPECT_EQ(handle(Field::displayOff)->help, "After 1h 30m");
  EXPECT_EQ(timed.handles().front().field, Field::screenSaver) << "in time order";
}

}  // namespace
}  // namespace tw
