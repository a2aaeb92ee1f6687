#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetricsF>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <functional>
#include <memory>

#include "app/power/mac_power_settings_view_model.hpp"
#include "app/power/mac_power_timeline_animator.hpp"
#include "app/power/testing_power_draft.hpp"
#include "app/qml/editor_palette.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "app/qml/testing_input.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"

namespace tw {
namespace {

using testing::powerDraft;

class MacPowerSettingsViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_ = testing::guiApplicationForTest();
    if (!testing::hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    loader_ = std::make_unique<QmlViewLoader>();
  }
  void TearDown() override {
    view_.reset();
    model_.reset();
    // The animator's frame task was cancelled with the model; it ends on the
    // loop's next turn, which must come before the application object goes.
    testing::drainMainThread();
  }

  QQuickItem* make(MacPowerSettingsViewModel::Options options) {
    options.observedFields = {MacPowerField::screenSaver, MacPowerField::displayOff, MacPowerField::lock};
    view_.reset();
    model_ = std::make_unique<MacPowerSettingsViewModel>(std::move(options));
    QObject::connect(model_.get(), &MacPowerSettingsViewModel::onCommit, [this] { ++commits_; });
    auto made = loader_->make("MacPowerSettingsView",
                              {{"viewModel", QVariant::fromValue(static_cast<QObject*>(model_.get()))},
                               {"editorPalette", QVariant::fromValue(static_cast<QObject*>(&loader_->palette(false)))}});
    EXPECT_TRUE(made) << (made ? "" : made.error());
    if (!made) return nullptr;
    view_ = std::move(*made);
    view_->setSize({560, view_->implicitHeight()});
    return view_.get();
  }
  QQuickItem* find(const QString& name, QQuickItem* from = nullptr) const {
    QQuickItem* root = from ? from : view_.get();
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems())
      if (QQuickItem* found = find(name, child)) return found;
    return nullptr;
  }
  QString pickerText(const QString& row) const {
    return find("picker", find(row))->property("displayText").toString();
  }

  std::unique_ptr<QGuiApplication> gui_;
  std::unique_ptr<QmlViewLoader> loader_;
  std::unique_ptr<MacPowerSettingsViewModel> model_;
  std::unique_ptr<QQuickItem> view_;
  int commits_ = 0;
};

TEST_F(MacPowerSettingsViewTest, PowerSourceRowAndTheFormsHeight) {
  const struct {
    std::optional<std::string> source;
    std::vector<std::string> sources;
    bool row;
    double height;
    const char* label;
  } cases[] = {
      {"ac", {"ac"}, false, 352, nullptr},
      {"ac", {"ac", "battery"}, true, 392, "On power adapter"},
      {"battery", {"ac", "battery"}, true, 392, "On battery"},
      {"ups", {"ups", "battery"}, true, 392, "UPS"},
      {std::nullopt, {"ac", "battery"}, false, 392, nullptr},
  };
  for (const auto& c : cases) {
    MacPowerSettingsViewModel::Options options;
    options.powerSource = c.source;
    options.powerSources = c.sources;
    ASSERT_TRUE(make(options));
    EXPECT_EQ(find("powerSourceRow")->isVisible(), c.row) << c.sources.size();
    EXPECT_EQ(find("form")->height(), c.height);
    EXPECT_EQ(find("timelineFrame")->height(), 120);
    if (c.label) {
      EXPECT_EQ(pickerText("powerSourceRow"), c.label);
    }
  }
}

TEST_F(MacPowerSettingsViewTest, PickersFollowTheBindingAtOnceWithReducedMotion) {
  MacPowerSettingsViewModel::Options options;
  options.settings = powerDraft(300, 600, 60);
  options.reduceMotion = true;
  ASSERT_TRUE(make(options));
  EXPECT_EQ(pickerText("picker_screenSaver"), "After 5 min");
  QObject* popup = find("picker", find("picker_screenSaver"))->property("popup").value<QObject*>();
  ASSERT_TRUE(popup);
  EXPECT_FALSE(popup->property("enter").value<QObject*>()->property("enabled").toBool());
  model_->setSettings(powerDraft(1800, 600, 60));
  EXPECT_EQ(pickerText("picker_screenSaver"), "After 30 min");
  EXPECT_EQ(pickerText("picker_lock"), "1 min after screen saver or display off");
  EXPECT_EQ(commits_, 0) << "the owner's write is no commit";
  EXPECT_FALSE(model_->animator().frames);
}

// At the page's width in the window's default size (580 less the page's 20
// on each side), no picker elides any of its items and no title is cut, in
// whichever language the tables are: the test program's own keys are the
// English texts, and the Korean copy of the program runs it with the Korean
// tables.
TEST_F(MacPowerSettingsViewTest, EveryPickerValueFitsAtThePagesWidthShownInKoreanAndEnglish) {
  MacPowerSettingsViewModel::Options options;
  options.settings = powerDraft(300, 600, 300);
  options.powerSource = "ac";
  options.powerSources = {"ac", "battery"};
  ASSERT_TRUE(make(options));
  view_->setSize({540, view_->implicitHeight()});
  for (const char* row : {"powerSourceRow", "picker_screenSaver", "picker_displayOff", "picker_lock"}) {
    SCOPED_TRACE(row);
    QQuickItem* picker = find("picker", find(row));
    ASSERT_NE(picker, nullptr);
    auto* shown = picker->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(shown, nullptr);
    const QFontMetricsF metrics(shown->property("font").value<QFont>());
    const double room = shown->width() - shown->property("leftPadding").toDouble() -
                        shown->property("rightPadding").toDouble();
    for (const QVariant& item : picker->property("model").toList()) {
      const QString text = item.toMap().value("text").toString();
      EXPECT_LE(metrics.horizontalAdvance(text), room + 0.5) << text.toStdString();
    }
    EXPECT_FALSE(shown->property("truncated").toBool()) << shown->property("text").toString().toStdString();
    // The title beside it keeps its whole text.
    for (QQuickItem* child : find(row)->childItems()) {
      if (child->inherits("QQuickLabel")) EXPECT_FALSE(child->property("truncated").toBool());
    }
    EXPECT_LE(picker->x() + picker->width(), 540);
  }
}

// A person picks a value from a picker's menu with the mouse: the model
// answers with new values for every row while the picker is still closing
// its menu. The page lives on (the program went down here when the rows
// were made anew under the picker) and shows the value picked.
TEST_F(MacPowerSettingsViewTest, PickingAValueWithTheMouseShowsItAndKeepsThePageAlive) {
  MacPowerSettingsViewModel::Options options;
  options.settings = powerDraft(300, 600, 60);
  ASSERT_TRUE(make(options));
  QQuickWindow window;
  window.resize(560, int(view_->implicitHeight()));
  view_->setParentItem(window.contentItem());
  window.show();
  window.requestActivate();
  testing::drainEvents();
  (void)window.grabWindow();
  for (const int pick : {1, 3}) {
    SCOPED_TRACE(pick);
    QQuickItem* picker = find("picker", find("picker_displayOff"));
    ASSERT_NE(picker, nullptr);
    const QPointF centre = picker->mapToScene(QPointF(picker->width() / 2, picker->height() / 2));
    testing::click(window, centre);
    auto* popup = picker->property("popup").value<QObject*>();
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(testing::spinUntil([&] { return popup->property("opened").toBool(); }));
    auto* list = popup->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(list, nullptr);
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, pick), Q_ARG(int, 0));
    QQuickItem* item = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, pick));
    ASSERT_NE(item, nullptr);
    const QString picked = item->property("text").toString();
    testing::click(window, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)));
    EXPECT_TRUE(testing::spinUntil([&] { return !popup->property("visible").toBool(); }));
    (void)window.grabWindow();
    EXPECT_EQ(pickerText("picker_displayOff"), picked);
  }
  EXPECT_EQ(commits_, 2);
  view_->setParentItem(nullptr);
}

TEST_F(MacPowerSettingsViewTest, KeepWorkingRowReadsUnavailableWhenItCannotChange) {
  for (const bool editable : {true, false}) {
    MacPowerSettingsViewModel::Options options;
    options.editableKeepWorking = editable;
    ASSERT_TRUE(make(options));
    EXPECT_EQ(find("keepWorking")->isVisible(), editable);
    EXPECT_EQ(find("keepWorkingReadOnly")->isVisible(), !editable);
    if (!editable) {
      EXPECT_EQ(find("keepWorkingValue")->property("text").toString(), "Unavailable");
    }
  }
}

TEST_F(MacPowerSettingsViewTest, TheTimelineFillsItsRowAndMirrorsWithTheViewAroundIt) {
  MacPowerSettingsViewModel::Options options;
  options.settings = powerDraft(300, 600, 60);
  options.reduceMotion = true;
  ASSERT_TRUE(make(options));
  QQuickItem* timeline = find("timeline");
  ASSERT_TRUE(timeline);
  EXPECT_EQ(timeline->width(), 560);
  EXPECT_EQ(model_->geometry().width, 560);
  EXPECT_FALSE(model_->rightToLeft());
  const double x = find("handle_screenSaver")->x();
  QQmlProperty(view_.get(), "LayoutMirroring.enabled", qmlContext(view_.get())).write(true);
  EXPECT_TRUE(model_->rightToLeft());
  EXPECT_DOUBLE_EQ(find("handle_screenSaver")->x(), 560 - 120 - x) << "mirrored by formula, not by the layout";
}

TEST_F(MacPowerSettingsViewTest, RemovedDuringADragStopsTheAnimatorAndCommitsNothing) {
  MacPowerTimelineAnimator animator;
  MacPowerSettingsViewModel::Options options;
  options.settings = powerDraft(300, 600, 60);
  options.presentation = &animator;
  ASSERT_TRUE(make(options));
  animator.begin(MacPowerField::displayOff, model_->settings(), 1108, true);
  animator.preview = powerDraft(300, 1800, 60);
  EXPECT_EQ(pickerText("picker_displayOff"), "After 30 min") << "the drag's preview is shown";
  EXPECT_FALSE(find("picker", find("picker_displayOff"))->isEnabled());
  view_.reset();
  EXPECT_FALSE(animator.drag.get());
  EXPECT_FALSE(animator.preview.get());
  EXPECT_EQ(commits_, 0);
  EXPECT_EQ(model_->settings(), powerDraft(300, 600, 60));
  model_.reset();
}

}  // namespace
}  // namespace tw
