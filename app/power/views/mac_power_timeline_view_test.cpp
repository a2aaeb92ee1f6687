#include <gtest/gtest.h>

#include <QImage>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

#include "app/power/mac_power_settings_view_model.hpp"
#include "app/power/mac_power_timeline_animator.hpp"
#include "app/power/testing_power_draft.hpp"
#include "app/qml/editor_palette.hpp"
#include "app/qml/offscreen_rendering.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "app/qml/testing_input.hpp"
#include "platform/runtime/clock/manual_clock.hpp"

namespace tw {
namespace {

using testing::powerDraft;

// The drawn centres on a 1108-point timeline with screen saver 300, display
// off 600 and lock delay 60 (lock at 360 s); T is 920 points.
constexpr double kScreenSaverX = 80 + 300 * 920.0 / 10800;  // 105.6
constexpr double kDisplayOffX = 80 + 600 * 920.0 / 10800;   // 131.1
constexpr double kLockX = 80 + 360 * 920.0 / 10800;         // 110.7

class MacPowerTimelineViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_ = testing::guiApplicationForTest();
    if (!testing::hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    loader_ = std::make_unique<QmlViewLoader>();
  }
  void TearDown() override {
    timeline_.reset();
    testing::closeWindow(window_);
    model_.reset();
    animator_.reset();
  }

  std::unique_ptr<QQuickItem> load(MacPowerSettingsViewModel::Options options) {
    timeline_.reset();
    testing::closeWindow(window_);
    animator_ = std::make_unique<MacPowerTimelineAnimator>(clock_);
    options.presentation = animator_.get();
    options.reduceMotion = true;
    options.lockMomentAvailable = true;
    if (options.observedFields.empty())
      options.observedFields = {MacPowerField::screenSaver, MacPowerField::displayOff, MacPowerField::lock};
    model_ = std::make_unique<MacPowerSettingsViewModel>(std::move(options));
    commits_.clear();
    QObject::connect(model_.get(), &MacPowerSettingsViewModel::onCommit,
                     [this](const MacPowerSettingsDraft&, const MacPowerSettingsDraft& draft) { commits_.push_back(draft); });
    auto made = loader_->make("MacPowerTimeline",
                              {{"viewModel", QVariant::fromValue(static_cast<QObject*>(model_.get()))},
                               {"editorPalette", QVariant::fromValue(static_cast<QObject*>(&loader_->palette(false)))},
                               {"width", 1108}});
    EXPECT_TRUE(made) << (made ? "" : made.error());
    return made ? std::move(*made) : nullptr;
  }
  // The timeline shown in a window of its size, for pointer and key events.
  bool open(MacPowerSettingsDraft settings, bool rightToLeft = false) {
    MacPowerSettingsViewModel::Options options;
    options.settings = settings;
    options.rightToLeft = rightToLeft;
    timeline_ = load(options);
    if (!timeline_) return false;
    window_ = std::make_unique<QQuickWindow>();
    window_->resize(1108, 120);
    timeline_->setParentItem(window_->contentItem());
    window_->show();
    window_->requestActivate();
    testing::drainEvents();
    return true;
  }

  QQuickItem* find(const QString& name, QQuickItem* from = nullptr) const {
    QQuickItem* root = from ? from : timeline_.get();
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems())
      if (QQuickItem* found = find(name, child)) return found;
    return nullptr;
  }
  QString text(const QString& item, const char* property = "text") const {
    return find(item)->property(property).toString();
  }
  void mouse(QEvent::Type type, double x, double y) { testing::sendMouse(*window_, type, QPointF(x, y)); }
  // Press, a move in small steps, and the release unless asked not to.
  void drag(double x, double y, double dx, bool release = true) {
    mouse(QEvent::MouseButtonPress, x, y);
    for (int i = 1; i <= 20; ++i) {
      clock_.advance(std::chrono::milliseconds(10));
      mouse(QEvent::MouseMove, x + dx * i / 20, y);
    }
    if (release) mouse(QEvent::MouseButtonRelease, x + dx, y);
  }

  platform::ManualClock clock_;
  std::unique_ptr<QGuiApplication> gui_;
  std::unique_ptr<QmlViewLoader> loader_;
  std::unique_ptr<MacPowerTimelineAnimator> animator_;
  std::unique_ptr<MacPowerSettingsViewModel> model_;
  std::unique_ptr<QQuickWindow> window_;
  std::unique_ptr<QQuickItem> timeline_;
  std::vector<MacPowerSettingsDraft> commits_;
};

TEST_F(MacPowerTimelineViewTest, ADragCommitsOnceAtReleaseAndMirrorsRightToLeft) {
  for (const bool rightToLeft : {false, true}) {
    ASSERT_TRUE(open(powerDraft(300, 600, 60), rightToLeft));
    const double x = rightToLeft ? 1108 - kDisplayOffX : kDisplayOffX;
    drag(x, 68, rightToLeft ? -60 : 60, /*release=*/false);
    EXPECT_TRUE(commits_.empty()) << "nothing while the pointer moves";
    EXPECT_EQ(find("value", find("handle_displayOff"))->property("text").toString(), "20 min")
        << "the dragged handle says its new time";
    QQuickItem* other = find("handle_screenSaver");
    EXPECT_DOUBLE_EQ(other->opacity(), 0.25);
    EXPECT_DOUBLE_EQ(find("label", other)->opacity(), 0);
    EXPECT_FALSE(find("dragArea", other)->property("enabled").toBool());
    EXPECT_NEAR(find("handle_displayOff")->z(), 2, 0.05);
    EXPECT_NEAR(other->z(), 1, 0.05);
    EXPECT_FALSE(model_->timelinePointer());
    mouse(QEvent::MouseButtonRelease, x + (rightToLeft ? -60 : 60), 68);
    ASSERT_EQ(commits_.size(), 1u) << rightToLeft;
    EXPECT_EQ(commits_[0], powerDraft(300, 1200, 60));
    EXPECT_DOUBLE_EQ(other->opacity(), 1);
  }
}

TEST_F(MacPowerTimelineViewTest, PressAndReleaseOrAHandleThatCannotChangeCommitNothing) {
  ASSERT_TRUE(open(powerDraft(300, 600, 60)));
  mouse(QEvent::MouseButtonPress, kDisplayOffX, 68);
  mouse(QEvent::MouseButtonRelease, kDisplayOffX, 68);
  EXPECT_TRUE(commits_.empty());
  model_->setApplying(true);
  drag(kDisplayOffX, 68, 60);
  EXPECT_TRUE(commits_.empty());
  EXPECT_FALSE(find("handle_displayOff")->isEnabled());
  EXPECT_FALSE(animator_->drag.get());
}

TEST_F(MacPowerTimelineViewTest, KeysOnTheFocusedHandleStepAndEscapeDropsTheDrag) {
  ASSERT_TRUE(open(powerDraft(300, 600, 60)));
  // A press moves focus to the handle, without the ring.
  mouse(QEvent::MouseButtonPress, kDisplayOffX, 68);
  mouse(QEvent::MouseButtonRelease, kDisplayOffX, 68);
  QQuickItem* handle = find("handle_displayOff");
  EXPECT_TRUE(handle->hasActiveFocus());
  EXPECT_FALSE(find("focusRing", handle)->isVisible());
  testing::pressKey(*window_, Qt::Key_Right);
  ASSERT_EQ(commits_.size(), 1u);
  EXPECT_EQ(commits_[0], powerDraft(300, 1200, 60));
  EXPECT_TRUE(find("focusRing", handle)->isVisible());

  drag(kDisplayOffX + 1200 * 920.0 / 10800 - 600 * 920.0 / 10800, 68, 120, /*release=*/false);
  EXPECT_NE(model_->shown(), model_->settings());
  testing::pressKey(*window_, Qt::Key_Escape);
  EXPECT_EQ(model_->shown(), powerDraft(300, 1200, 60)) << "the handles return to the settings";
  mouse(QEvent::MouseButtonRelease, kDisplayOffX + 200, 68);
  EXPECT_EQ(commits_.size(), 1u) << "that drag's release commits nothing";
  EXPECT_FALSE(model_->ignoreGesture());
}

TEST_F(MacPowerTimelineViewTest, ThePointerOnTheLockPutsItOverTheHandlesAndSilencesHelp) {
  ASSERT_TRUE(open(powerDraft(300, 600, 60)));
  EXPECT_EQ(text("tick_never", "helpText"), "Turn display off · Manually only");
  EXPECT_EQ(text("tick_300", "helpText"), "Turn display off · After 5 min");
  EXPECT_EQ(text("handle_screenSaver", "helpText"), "After 5 min");
  EXPECT_EQ(find("lockIndicator")->z(), 0.5);
  mouse(QEvent::MouseMove, kLockX, 60);
  testing::drainEvents();
  ASSERT_TRUE(model_->lockHovered());
  EXPECT_EQ(find("lockIndicator")->z(), 3);
  EXPECT_EQ(text("handle_screenSaver", "helpText"), "");
  EXPECT_EQ(text("tick_never", "helpText"), "");
  mouse(QEvent::MouseMove, 600, 20);
  testing::drainEvents();
  EXPECT_FALSE(model_->lockHovered());
}

// Each piece is found by what disappears from the picture when it is hidden.
TEST_F(MacPowerTimelineViewTest, RendersTheMarkersAndTheLockTickWhereTheirTimesFall) {
  for (const bool rightToLeft : {false, true}) {
    MacPowerSettingsViewModel::Options options;
    options.settings = powerDraft(300, 600, 60);
    options.rightToLeft = rightToLeft;
    auto timeline = load(options);
    ASSERT_TRUE(timeline);
    timeline_ = std::move(timeline);
    const QColor ground(0xEC, 0xEC, 0xEC);
    auto whole = OffscreenRendering::grab(*timeline_, QSize(1108, 120), ground);
    ASSERT_TRUE(whole);
    EXPECT_FALSE(OffscreenRendering::pngBytes(*whole).isEmpty());
    const struct {
      QString item;
      QString in;
      double x, y;
    } pieces[] = {{"marker", "handle_screenSaver", kScreenSaverX, 52},
                  {"marker", "handle_displayOff", kDisplayOffX, 68},
                  {"tick", "lockIndicator", kLockX, 60}};
    for (const auto& piece : pieces) {
      QQuickItem* item = find(piece.item, find(piece.in));
      ASSERT_TRUE(item) << piece.in.toStdString();
      item->setVisible(false);
      auto without = OffscreenRendering::grab(*timeline_, QSize(1108, 120), ground);
      item->setVisible(true);
      ASSERT_TRUE(without);
      QRect changed;
      for (int y = 0; y < whole->height(); ++y)
        for (int x = 0; x < whole->width(); ++x)
          if (whole->pixel(x, y) != without->pixel(x, y)) changed |= QRect(x, y, 1, 1);
      ASSERT_FALSE(changed.isEmpty()) << piece.in.toStdString();
      const double expectedX = rightToLeft ? 1108 - piece.x : piece.x;
      EXPECT_NEAR((changed.left() + changed.right() + 1) / 2.0, expectedX, 1.5) << piece.in.toStdString();
      EXPECT_NEAR((changed.top() + changed.bottom() + 1) / 2.0, piece.y, 1.5) << piece.in.toStdString();
    }
  }
}

// The knobs and the lock tick sit on the form's card: they must stand out
// from it in both appearances, not only from the window behind.
TEST_F(MacPowerTimelineViewTest, TheMarkersStandOutFromTheCardInBothAppearances) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    MacPowerSettingsViewModel::Options options;
    options.settings = powerDraft(300, 600, 60);
    timeline_ = load(options);
    ASSERT_TRUE(timeline_);
    EditorPalette& palette = loader_->palette(dark);
    timeline_->setProperty("editorPalette", QVariant::fromValue(static_cast<QObject*>(&palette)));
    const QColor card = palette.controlBackground();
    auto image = OffscreenRendering::grab(*timeline_, QSize(1108, 120), card);
    ASSERT_TRUE(image);
    // Inside each wedge, a little towards its base, and the middle of the tick.
    const struct {
      const char* name;
      double x, y;
    } places[] = {{"screen saver", kScreenSaverX, 50}, {"display off", kDisplayOffX, 70}, {"lock", kLockX, 60}};
    for (const auto& place : places) {
      const QColor drawn = image->pixelColor(int(place.x), int(place.y));
      const int difference = std::abs(qGray(drawn.rgb()) - qGray(card.rgb()));
      EXPECT_GE(difference, 24) << place.name << ": " << drawn.name().toStdString() << " on "
                                << card.name().toStdString();
    }
  }
}

TEST_F(MacPowerTimelineViewTest, ATimerFirstReadAfterTheEditorAppearedGetsItsHandle) {
  // The Mac reported no screen-saver time at first: no upper handle.
  MacPowerSettingsViewModel::Options options;
  options.settings = powerDraft(std::nullopt, 600, 60);
  options.observedFields = {MacPowerField::displayOff, MacPowerField::lock};
  timeline_ = load(options);
  ASSERT_TRUE(timeline_);
  window_ = std::make_unique<QQuickWindow>();
  window_->resize(1108, 120);
  timeline_->setParentItem(window_->contentItem());
  window_->show();
  testing::drainEvents();
  EXPECT_EQ(find("handle_screenSaver"), nullptr);
  ASSERT_NE(find("handle_displayOff"), nullptr);

  // A later read has one; the editor keeps its identity and gets new fields.
  const std::set<MacPowerField> all{MacPowerField::screenSaver, MacPowerField::displayOff, MacPowerField::lock};
  model_->setSettings(powerDraft(300, 600, 60));
  model_->setFields(all, all, true, true, {});
  testing::drainEvents();
  QQuickItem* upper = find("handle_screenSaver");
  ASSERT_NE(upper, nullptr);
  EXPECT_TRUE(upper->isVisible());
  EXPECT_NEAR(upper->x() + upper->width() / 2, kScreenSaverX, 0.5);
  EXPECT_EQ(find("value", upper)->property("text").toString(), "5 min");

  // And one no longer read loses it.
  model_->setFields({MacPowerField::displayOff, MacPowerField::lock}, {MacPowerField::displayOff, MacPowerField::lock},
                    true, true, {});
  testing::drainEvents();
  EXPECT_EQ(find("handle_screenSaver"), nullptr);
}

}  // namespace
}  // namespace tw
