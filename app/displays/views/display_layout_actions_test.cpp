#include "app/displays/views/display_layout_actions.hpp"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <functional>
#include <memory>

#include "app/qml/editor_palette.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "app/qml/testing_input.hpp"
#include "bundle/app_text.hpp"
#include "connection_menu/display_connection_activity.hpp"
#include "controller/editing/testing_editing.hpp"
#include "platform/runtime/clock/manual_clock.hpp"

namespace tw {
namespace {

TEST(DisplayLayoutActionsError, KeepsTheFirstLineAndAtMost240Characters) {
  EXPECT_EQ(DisplayLayoutActions::errorLine("line1\nline2"), "line1");
  EXPECT_EQ(DisplayLayoutActions::errorLine(std::string(300, 'x')), std::string(240, 'x'));
  EXPECT_EQ(DisplayLayoutActions::errorLine("short"), "short");
  // Characters as the user sees them, not bytes or UTF-16 units.
  std::string korean;
  for (int i = 0; i < 300; ++i) korean += "한";
  const std::string cut = DisplayLayoutActions::errorLine(korean);
  EXPECT_EQ(QString::fromStdString(cut).size(), 240);
}

class DisplayLayoutActionsTest : public testing::EditingTest {
 protected:
  void SetUp() override {
    gui_ = testing::guiApplicationForTest();
    if (!testing::hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    EditingTest::SetUp();
    activity_ = std::make_unique<DisplayConnectionActivity>(clock_);
    desk_ = &editing({main_});
  }

  DisplayLayoutActions actions(bool previewOnly = false) {
    return DisplayLayoutActions{*desk_, desk_->displaySettings(), *activity_, previewOnly,
                                [this](std::string line) { errors_.push_back(line); }};
  }

  std::unique_ptr<QGuiApplication> gui_;
  platform::ManualClock clock_{std::chrono::seconds(1'800'000'000)};
  std::unique_ptr<DisplayConnectionActivity> activity_;
  Screen main_ = testing::makePrimaryScreen("mac-a", "U1", {0, 0, 1920, 1080});
  QuorvaneModel* desk_ = nullptr;
  std::vector<std::string> errors_;
};

TEST_F(DisplayLayoutActionsTest, EnablingFollowsTheModels) {
  using State = DisplayLayoutActions::State;
  const std::string apply = AppText::message("배치 적용");
  const std::string restoring = AppText::message("배치 복구중");
  const struct {
    const char* name;
    std::function<void()> set;
    bool previewOnly;
    State state;
  } cases[] = {
      {"clean", [] {}, false, {false, false, false, true, apply}},
      {"dirty", [this] { desk_->dirty = true; }, false, {false, true, true, true, apply}},
      {"unreliable", [this] { desk_->dirty = true; desk_->observedReliable = false; }, false,
       {false, true, false, true, apply}},
      {"no screens", [this] { desk_->dirty = true; desk_->screens = std::vector<Screen>{}; }, false,
       {false, true, false, true, apply}},
      {"mirrored", [this] { desk_->dirty = true; blockLayout(*desk_); }, false, {false, false, false, false, apply}},
      {"preview only", [this] { desk_->dirty = true; }, true, {false, true, false, false, apply}},
      {"menu busy", [this] { desk_->dirty = true; activity_->begin(); }, false, {false, false, false, true, apply}},
      {"restoring", [this] { desk_->dirty = true; desk_->isRestoringLayout = true; }, false,
       {true, false, false, false, restoring}},
  };
  for (const auto& c : cases) {
    c.set();
    EXPECT_EQ(actions(c.previewOnly).state(), c.state) << c.name;
    // Back to a clean draft of one screen.
    desk_->dirty = false;
    desk_->observedReliable = true;
    desk_->screens = std::vector<Screen>{main_};
    desk_->isRestoringLayout = false;
    if (settings_) settings_->blocks = false;
    activity_->finish();
  }
}

TEST_F(DisplayLayoutActionsTest, TheRowFollowsTheStateAndCommandSWithApplyDisabledSavesNothing) {
  QmlViewLoader loader;
  DisplayConnectionMenuButton::Environment environment;
  environment.activity = activity_.get();
  auto made = actions().make(loader, true, environment);
  ASSERT_TRUE(made) << made.error();
  QQuickItem& row = **made;
  auto* apply = row.findChild<QQuickItem*>("apply");
  auto* revert = row.findChild<QQuickItem*>("revert");
  ASSERT_TRUE(apply && revert);
  EXPECT_FALSE(apply->isEnabled());
  EXPECT_FALSE(revert->isEnabled());
  EXPECT_EQ(apply->property("tint").value<QColor>(), loader.palette(true).property("control").value<QColor>());
  EXPECT_FALSE(row.findChild<QQuickItem*>("spinner")->isVisible());

  auto window = std::make_unique<QQuickWindow>();
  window->resize(400, 60);
  row.setParentItem(window->contentItem());
  window->show();
  window->requestActivate();
  testing::drainEvents();
  desk_->sharedEditConflict = true;  // a save that ran would set an error
  testing::pressKey(*window, Qt::Key_S, Qt::ControlModifier);
  testing::drainEvents();
  EXPECT_FALSE(desk_->error.get());
  EXPECT_TRUE(errors_.empty());

  desk_->dirty = true;
  EXPECT_TRUE(apply->isEnabled());
  EXPECT_TRUE(revert->isEnabled());
  EXPECT_EQ(apply->property("tint").value<QColor>(), loader.palette(true).accent());
  made->reset();
  testing::closeWindow(window);
}

TEST_F(DisplayLayoutActionsTest, AFailedApplyHandsTheFirstLineOfTheModelsErrorOver) {
  desk_->dirty = true;
  desk_->sharedEditConflict = true;
  actions().apply();
  for (int round = 0; round < 50 && errors_.empty(); ++round) testing::drainEvents();
  ASSERT_EQ(errors_.size(), 1u);
  ASSERT_TRUE(desk_->error.get());
  EXPECT_EQ(errors_[0], DisplayLayoutActions::errorLine(*desk_->error.get()));
  // The row leaves the error set.
  EXPECT_TRUE(desk_->error.get());
}

}  // namespace
}  // namespace tw
