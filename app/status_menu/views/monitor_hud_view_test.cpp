#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QFontMetricsF>
#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <functional>

#include "app/status_menu/views/monitor_hud.hpp"
#include "app/qml/offscreen_rendering.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/qml/testing_animation.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "app/qml/testing_input.hpp"
#include "app/qml/testing_korean_texts.hpp"
#include "bundle/app_text.hpp"
#include "platform/mac/services/appearance.hpp"

namespace tw {
namespace {

constexpr double kBar = 218;

using testing::FixedAppearance;
using testing::SteppedAnimationDriver;

MonitorHUDValue brightness(double level, std::string title = "Studio Display") {
  return {"37D8832A-2D66-02CA-B9F7-8F30A301B230", 2, std::move(title), level, false};
}

MonitorHUDValue volume(double level) { return {"37D8832A-2D66-02CA-B9F7-8F30A301B230", 2, "Desk", level, true}; }

class MonitorHUDViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_ = testing::guiApplicationForTest();
    if (!testing::hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    loader_ = std::make_unique<QmlViewLoader>();
  }
  void TearDown() override {
    item_.reset();
    testing::closeWindow(window_);
    if (driver_) driver_->uninstall();
  }

  QQuickItem& make() {
    item_.reset();
    auto made = MonitorHUD::makeView(*loader_, content_, appearance_);
    EXPECT_TRUE(made) << (made ? "" : made.error());
    item_ = std::move(*made);
    return *item_;
  }
  // The view in a window that is never shown, as the panel holds it.
  void place() {
    window_ = std::make_unique<QQuickWindow>();
    window_->resize(292, 64);
    item_->setParentItem(window_->contentItem());
  }
  void useSteppedAnimations() {
    driver_ = std::make_unique<SteppedAnimationDriver>();
    driver_->install();
  }

  // The first item named `name` below the view, depth first; every one when `all`.
  QQuickItem* find(const QString& name) const {
    auto found = findAll(name);
    return found.empty() ? nullptr : found.front();
  }
  std::vector<QQuickItem*> findAll(const QString& name) const {
    std::vector<QQuickItem*> found;
    walk([&](QQuickItem* item) {
      if (item->objectName() == name) found.push_back(item);
    });
    return found;
  }
  void walk(const std::function<void(QQuickItem*)>& visit) const {
    std::function<void(QQuickItem*)> down = [&](QQuickItem* item) {
      visit(item);
      for (QQuickItem* child : item->childItems()) down(child);
    };
    down(item_.get());
  }
  QPointF at(QQuickItem* item) const { return item->mapToItem(item_.get(), QPointF(0, 0)); }
  QString symbol(const char* name) const { return find(name)->property("name").toString(); }
  double fillWidth() const { return find("fill")->width(); }
  QQuickItem* bar() const { return find("bar")->property("item").value<QQuickItem*>(); }
  QImage grab(QColor background) const {
    auto image = OffscreenRendering::grab(*item_, QSize(292, 64), background);
    EXPECT_TRUE(image);
    return image ? *image : QImage();
  }
  QString accessible(const char* property) const {
    QQuickItem* controls = find("controls");
    return QQmlProperty(controls, QString("Accessible.") + property, qmlContext(controls)).read().toString();
  }

  std::unique_ptr<QGuiApplication> gui_;
  std::unique_ptr<QmlViewLoader> loader_;
  FixedAppearance appearance_;
  MonitorHUD::Content content_;
  std::unique_ptr<QQuickItem> item_;
  std::unique_ptr<QQuickWindow> window_;
  std::unique_ptr<SteppedAnimationDriver> driver_;
};

TEST_F(MonitorHUDViewTest, IconsFollowTheQuantityAndTheLevel) {
  content_.setValue(volume(0));
  make();
  struct Case {
    MonitorHUDValue value;
    const char* small;
    const char* large;
  };
  for (const auto& c : std::vector<Case>{{volume(0), "speaker.slash.fill", "speaker.wave.3.fill"},
                                         {volume(0.01), "speaker.wave.1.fill", "speaker.wave.3.fill"},
                                         {volume(-0.1), "speaker.slash.fill", "speaker.wave.3.fill"},
                                         {brightness(0), "sun.min.fill", "sun.max.fill"},
                                         {brightness(1), "sun.min.fill", "sun.max.fill"}}) {
    content_.setValue(c.value);
    EXPECT_EQ(symbol("smallIcon"), c.small) << c.value.level;
    EXPECT_EQ(symbol("largeIcon"), c.large) << c.value.level;
  }
}

TEST_F(MonitorHUDViewTest, LayoutAddsUpToTheTwoHundredEighteenPointBar) {
  content_.setValue(brightness(0.5));
  make();
  EXPECT_EQ(item_->width(), 292);
  EXPECT_EQ(item_->height(), 64);
  EXPECT_EQ(at(find("title")), QPointF(16, 11));
  QQuickItem* progress = bar();
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->width(), kBar);
  EXPECT_EQ(progress->height(), 4);
  EXPECT_EQ(at(progress).x(), 16 + 12 + 8);
  EXPECT_EQ(at(find("largeIcon")).x(), 16 + 12 + 8 + kBar + 8);
  EXPECT_EQ(at(find("largeIcon")).x() + 14, 292 - 16);

  const auto slots = findAll("tickSlot");
  ASSERT_EQ(slots.size(), 17u);
  for (size_t i = 0; i < slots.size(); ++i) {
    EXPECT_NEAR(slots[i]->width(), kBar / 17, 1e-9);
    EXPECT_NEAR(at(slots[i]).x() - at(progress).x(), i * kBar / 17, 1e-9);
    EXPECT_EQ(at(slots[i]).y() - at(progress).y(), 7);
    QQuickItem* dot = slots[i]->childItems().front();
    EXPECT_EQ(dot->size(), QSizeF(2, 2));
    EXPECT_NEAR(dot->x() + 1, kBar / 34, 1e-9);
  }
  EXPECT_EQ(fillWidth(), kBar / 2);

  const QImage image = grab(Qt::black);
  const QPoint bar = at(progress).toPoint();
  EXPECT_EQ(image.pixel(bar + QPoint(100, 2)), qRgb(255, 255, 255));
  const QColor track = image.pixelColor(bar + QPoint(150, 2));
  const QColor tile = image.pixelColor(bar + QPoint(150, -3));
  EXPECT_GT(track.red(), tile.red() + 20);
  EXPECT_LT(track.red(), 150);

  // Clicks pass through: nothing in the tile takes a mouse button.
  walk([](QQuickItem* item) { EXPECT_EQ(item->acceptedMouseButtons(), Qt::NoButton) << item->objectName().toStdString(); });
}

TEST_F(MonitorHUDViewTest, AccessibilityNamesTheQuantityAndItsPercentRoundedHalfAwayFromZero) {
  content_.setValue(volume(0.5));
  make();
  EXPECT_EQ(accessible("name").toStdString(), AppText::string("Volume"));
  for (const auto& [level, percent] : {std::pair{0.125, 13u}, {0.375, 38u}, {0.124, 12u}, {1.0, 100u}}) {
    content_.setValue(brightness(level));
    EXPECT_EQ(accessible("name").toStdString(), AppText::string("Brightness"));
    EXPECT_EQ(accessible("description").toStdString(), AppText::format("%ld percent", {percent})) << level;
  }
}

TEST_F(MonitorHUDViewTest, ReduceTransparencyDrawsAnOpaqueTileWithoutTheRim) {
  content_.setValue(brightness(0.5));
  // Pixels inside the tile away from its content: the same over black and
  // over white only when the tile is opaque.
  const std::vector<QPoint> inside = {{8, 32}, {146, 60}, {284, 32}};
  for (const bool reduce : {false, true}) {
    appearance_.settings.reduceTransparency = reduce;
    make();
    EXPECT_EQ(find("rim")->isVisible(), !reduce);
    const QImage overBlack = grab(Qt::black);
    const QImage overWhite = grab(Qt::white);
    for (const QPoint& point : inside) {
      EXPECT_EQ(overBlack.pixel(point) == overWhite.pixel(point), reduce) << reduce << " " << point.x();
    }
    const int top = overBlack.pixelColor(146, 0).red();
    const int below = overBlack.pixelColor(146, 5).red();
    if (reduce) {
      EXPECT_LT(overBlack.pixelColor(146, 60).red(), 80);  // dark
      EXPECT_EQ(top, below);
    } else {
      EXPECT_GT(top, below + 40);  // the rim's light upper edge
    }
  }
}

TEST_F(MonitorHUDViewTest, SeededBarStartsAtTheSeedAndSlidesToTheLevelOnTheRampsTiming) {
  useSteppedAnimations();
  content_.setValue(brightness(0.6));
  content_.setSeedLevel(0.3);
  content_.setSeedGeneration(1);
  make();
  place();
  EXPECT_DOUBLE_EQ(fillWidth(), 0.3 * kBar);
  testing::drainEvents();
  driver_->step(125);
  EXPECT_GT(fillWidth(), 0.3 * kBar);
  EXPECT_LT(fillWidth(), 0.6 * kBar);
  driver_->step(130);
  testing::drainEvents();
  EXPECT_NEAR(fillWidth(), 0.6 * kBar, 1e-6);

  // A new level of the same generation slides from where the fill is.
  QQuickItem* const first = bar();
  content_.setValue(brightness(0.8));
  testing::drainEvents();  // the animation timer starts on the next turn of the loop
  driver_->step(100);
  EXPECT_EQ(bar(), first);
  EXPECT_GT(fillWidth(), 0.6 * kBar);
  EXPECT_LT(fillWidth(), 0.8 * kBar);
  content_.setValue(brightness(0.9));
  testing::drainEvents();
  driver_->step(300);
  EXPECT_NEAR(fillWidth(), 0.9 * kBar, 1e-6);

  // A new generation is a new bar, starting again from its seed.
  content_.setSeedLevel(0.4);
  content_.setSeedGeneration(2);
  EXPECT_NE(bar(), first);
  EXPECT_DOUBLE_EQ(fillWidth(), 0.4 * kBar);
  // The same generation written again keeps the bar.
  QQuickItem* const second = bar();
  content_.setSeedGeneration(2);
  EXPECT_EQ(bar(), second);
}

TEST_F(MonitorHUDViewTest, UnderReduceMotionTheFillStandsAtTheLevelAtOnce) {
  useSteppedAnimations();
  appearance_.settings.reduceMotion = true;
  content_.setValue(brightness(0.6));
  content_.setSeedLevel(0.3);
  content_.setSeedGeneration(1);
  make();
  place();
  testing::drainEvents();
  EXPECT_DOUBLE_EQ(fillWidth(), 0.6 * kBar);
  content_.setValue(brightness(0.2));
  EXPECT_DOUBLE_EQ(fillWidth(), 0.2 * kBar);
}

TEST_F(MonitorHUDViewTest, TitleIsOnePlainLine) {
  content_.setValue(brightness(0.5, std::string(120, 'W')));
  make();
  QQuickItem* title = find("title");
  EXPECT_EQ(title->property("lineCount").toInt(), 1);
  EXPECT_TRUE(title->property("truncated").toBool());
  EXPECT_LE(title->property("contentWidth").toDouble(), 260);

  content_.setValue(brightness(0.5, "<b>Desk</b>"));
  EXPECT_EQ(title->property("text").toString(), "<b>Desk</b>");
  const QFontMetricsF metrics(title->property("font").value<QFont>());
  EXPECT_NEAR(title->property("contentWidth").toDouble(), metrics.horizontalAdvance("<b>Desk</b>"), 1);
}

// In Korean the tile shows only the display's own name, and names its
// quantity and level in Korean to assistive software.
TEST_F(MonitorHUDViewTest, ShownInKoreanTheTileHoldsNoEnglishKey) {
  ASSERT_TRUE(testing::showsKorean()) << "for the Korean copy of the tests (KoreanWindows.*)";
  content_.setValue(brightness(0.5, "Studio Display"));
  make();
  place();
  EXPECT_EQ(testing::textsNotInKorean(testing::visibleTexts(*item_), {"Studio Display"}), std::vector<std::string>{});
  EXPECT_EQ(accessible("name").toStdString(), "밝기");
  EXPECT_EQ(accessible("description").toStdString(), "50퍼센트");
  testing::saveKoreanPicture(grab(Qt::darkGray), "hud");
}

TEST_F(MonitorHUDViewTest, ShownInEnglishTheTileHoldsNoKorean) {
  ASSERT_TRUE(testing::showsEnglish()) << "for the English copy of the tests (KoreanWindows.*)";
  content_.setValue(brightness(0.5, "Studio Display"));
  make();
  place();
  EXPECT_EQ(testing::textsNotInEnglish(testing::visibleTexts(*item_)), std::vector<std::string>{});
  EXPECT_EQ(accessible("name").toStdString(), "Brightness");
  testing::saveKoreanPicture(grab(Qt::darkGray), "hud");
}

TEST_F(MonitorHUDViewTest, WithoutAValueTheTileIsEmpty) {
  make();
  EXPECT_EQ(find("title"), nullptr);
  EXPECT_EQ(find("controls"), nullptr);
  const QImage image = grab(Qt::black);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) ASSERT_LT(image.pixelColor(x, y).red(), 200) << x << "," << y;
  }
  content_.setValue(brightness(0.5));
  EXPECT_NE(find("title"), nullptr);
  content_.setValue(std::nullopt);
  testing::drainEvents();
  EXPECT_EQ(find("title"), nullptr);
}

}  // namespace
}  // namespace tw
