#include <gtest/gtest.h>

#include <QImage>
#include <QPainterPath>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <functional>
#include <memory>

#include "app/qml/mac_power_shape_item.hpp"
#include "app/qml/offscreen_rendering.hpp"
#include "app/qml/editor_palette.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/qml/testing_gui_application.hpp"

namespace tw {
namespace {

QVariant timerSeconds(std::optional<qlonglong> value) { return value ? QVariant(*value) : QVariant(); }

QVariantMap powerState(std::optional<qlonglong> screenSaver, std::optional<qlonglong> displayOff,
                       std::optional<qlonglong> lock) {
  return {{"screenSaverAfter", timerSeconds(screenSaver)},
          {"displayOffAfter", timerSeconds(displayOff)},
          {"lockDelay", timerSeconds(lock)},
          {"keepWorking", true}};
}

// The smallest rectangle holding every pixel that differs from the corner's.
QRect drawnBounds(const QImage& image) {
  const QRgb ground = image.pixel(0, 0);
  QRect bounds;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != ground) bounds |= QRect(x, y, 1, 1);
  return bounds;
}

bool showsBlue(const QImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.blue() > c.red() + 60 && c.blue() > c.green() + 30) return true;
    }
  return false;
}

TEST(MacPowerShapeItem, WedgePathIsTheRoundedTriangle) {
  EXPECT_TRUE(MacPowerShapeItem::wedgePath({0, 0, 0, 10}, true).isEmpty());
  EXPECT_TRUE(MacPowerShapeItem::wedgePath({0, 0, 10, 0}, false).isEmpty());
  const QPainterPath down = MacPowerShapeItem::wedgePath({0, 0, 120, 50}, true);
  // Rounded corners pull the outline inside its rectangle.
  const QRectF bounds = down.boundingRect();
  EXPECT_GT(bounds.left(), 0);
  EXPECT_LT(bounds.right(), 120);
  EXPECT_GT(bounds.bottom(), 48);
  EXPECT_LT(bounds.bottom(), 50);
  EXPECT_TRUE(down.contains(QPointF(60, 5)));
  EXPECT_TRUE(down.contains(QPointF(60, 47)));
  EXPECT_FALSE(down.contains(QPointF(5, 45)));
  const QPainterPath up = MacPowerShapeItem::wedgePath({0, 0, 120, 50}, false);
  EXPECT_TRUE(up.contains(QPointF(60, 3)));
  EXPECT_FALSE(up.contains(QPointF(5, 5)));
  EXPECT_TRUE(up.contains(QPointF(5, 48)));
  // A thin rectangle still gives a closed outline inside it. Its acute
  // base corners (11.3 degrees) are cut back by r / sin(angle / 2) - r,
  // about 2.73 points each for r = 0.3.
  const QRectF thin = MacPowerShapeItem::wedgePath({0, 0, 20, 2}, true).boundingRect();
  EXPECT_GE(thin.top(), 0);
  EXPECT_LE(thin.bottom(), 2);
  EXPECT_NEAR(thin.width(), 14.54, 0.02);
}

class MacPowerTimelineShapesViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_ = testing::guiApplicationForTest();
    if (!testing::hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    loader_ = std::make_unique<QmlViewLoader>();
  }

  std::unique_ptr<QQuickItem> make(const QString& name, QVariantMap properties, bool dark = false) {
    properties.insert("editorPalette", QVariant::fromValue(static_cast<QObject*>(&loader_->palette(dark))));
    auto made = loader_->make(name, properties);
    EXPECT_TRUE(made) << (made ? "" : made.error());
    return made ? std::move(*made) : nullptr;
  }
  std::unique_ptr<QQuickItem> indicator(QVariantMap state, bool hovered, bool mirrored = false,
                                        bool available = true, bool dark = false) {
    return make("MacPowerLockIndicator",
                {{"powerState", state}, {"containerWidth", 1108}, {"timeWidth", 920}, {"deadlinePosition", 920},
                 {"mirrored", mirrored}, {"available", available}, {"hovered", hovered}, {"reduceMotion", true}},
                dark);
  }

  static QQuickItem* find(QQuickItem* root, const QString& name) {
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems())
      if (QQuickItem* found = find(child, name)) return found;
    return nullptr;
  }
  static bool shown(QQuickItem* root, const QString& name) {
    QQuickItem* item = find(root, name);
    return item && item->isVisible() && item->opacity() > 0;
  }
  // The centre of the named item in the indicator's coordinates.
  static QPointF centre(QQuickItem* root, const QString& name) {
    QQuickItem* item = find(root, name);
    return item->mapToItem(root, QPointF(item->width() / 2, item->height() / 2));
  }
  static QString accessible(QQuickItem* item, const char* property) {
    return QQmlProperty(item, QString("Accessible.") + property, qmlContext(item)).read().toString();
  }

  std::unique_ptr<QGuiApplication> gui_;
  std::unique_ptr<QmlViewLoader> loader_;
};

TEST_F(MacPowerTimelineShapesViewTest, LockAfterTheTimedHoursIsTheColumnAtTheFarEnd) {
  for (const bool mirrored : {false, true}) {
    for (const bool hovered : {false, true}) {
      auto view = indicator(powerState(7200, std::nullopt, 14400), hovered, mirrored);
      ASSERT_TRUE(view);
      EXPECT_TRUE(shown(view.get(), "column"));
      EXPECT_FALSE(shown(view.get(), "tick"));
      EXPECT_FALSE(shown(view.get(), "bubble"));
      EXPECT_DOUBLE_EQ(centre(view.get(), "column").x(), mirrored ? 34 : 1108 - 34);
      EXPECT_DOUBLE_EQ(centre(view.get(), "column").y(), 60);
      EXPECT_EQ(find(view.get(), "columnTitle")->property("text").toString(), "Lock Mac");
      EXPECT_EQ(find(view.get(), "columnDuration")->property("text").toString(), "6 hr");
      EXPECT_EQ(accessible(view.get(), "description"), "After 6 hr");
    }
  }
}

TEST_F(MacPowerTimelineShapesViewTest, LockAtTheEndOfTheTimedHoursIsTheTickWithItsBubble) {
  auto view = indicator(powerState(7200, std::nullopt, 3600), false);
  ASSERT_TRUE(view);
  EXPECT_TRUE(shown(view.get(), "tick"));
  EXPECT_FALSE(shown(view.get(), "column"));
  EXPECT_FALSE(shown(view.get(), "bubble"));
  EXPECT_DOUBLE_EQ(centre(view.get(), "tick").x(), 80 + 920);
  const QQuickItem* tick = find(view.get(), "tick");
  EXPECT_EQ(QSizeF(tick->width(), tick->height()), QSizeF(12, 18));
  view->setProperty("hovered", true);
  EXPECT_TRUE(shown(view.get(), "bubble"));
  // The screen saver (7200) is nearer the lock (10800) than a display that never turns off.
  EXPECT_DOUBLE_EQ(centre(view.get(), "bubble").x(), 1000);
  EXPECT_DOUBLE_EQ(centre(view.get(), "bubble").y(), 88);
  EXPECT_EQ(find(view.get(), "bubbleTitle")->property("text").toString(), "Lock Mac");
}

TEST_F(MacPowerTimelineShapesViewTest, NothingDrawnWithoutALockMomentAndTheValueSaysWhy) {
  const struct {
    QVariantMap state;
    bool available;
    bool drawn;
    const char* value;
  } cases[] = {
      {powerState(300, 600, 60), false, false, "Unavailable"},
      {powerState(300, 600, std::nullopt), true, false, "Manually only"},
      {powerState(300, 600, 60), true, true, "After 6 min"},
  };
  for (const auto& c : cases) {
    auto view = indicator(c.state, true, false, c.available);
    ASSERT_TRUE(view);
    EXPECT_EQ(shown(view.get(), "mark"), c.drawn) << c.value;
    EXPECT_EQ(shown(view.get(), "bubble"), c.drawn) << c.value;
    EXPECT_EQ(accessible(view.get(), "description"), c.value);
    EXPECT_EQ(accessible(view.get(), "name"), "Lock Mac");
    EXPECT_TRUE(QQmlProperty(find(view.get(), "mark"), "Accessible.ignored", qmlContext(view.get())).read().toBool());
    EXPECT_TRUE(QQmlProperty(find(view.get(), "bubble"), "Accessible.ignored", qmlContext(view.get())).read().toBool());
  }
}

TEST_F(MacPowerTimelineShapesViewTest, HighlightGrowsAtOnceOnlyWithReducedMotion) {
  for (const bool reduced : {false, true}) {
    auto thumb = make("MacPowerTimelineThumb", {{"reducedMotion", reduced}});
    ASSERT_TRUE(thumb);
    QQuickItem* knob = find(thumb.get(), "knob");
    EXPECT_DOUBLE_EQ(knob->scale(), 1);
    thumb->setProperty("highlighted", true);
    // Without reduced motion the change has only started.
    EXPECT_DOUBLE_EQ(knob->scale(), reduced ? 1.08 : 1) << reduced;
  }
}

TEST_F(MacPowerTimelineShapesViewTest, RendersInLightAndDark) {
  for (const bool dark : {false, true}) {
    const QColor ground = dark ? QColor(0x32, 0x32, 0x32) : QColor(0xEC, 0xEC, 0xEC);
    QRect bounds[2];
    for (const bool highlighted : {false, true}) {
      auto thumb = make("MacPowerTimelineThumb", {{"highlighted", highlighted}}, dark);
      ASSERT_TRUE(thumb);
      // A frame around the knob, so that the grown one is drawn whole.
      QQuickItem frame;
      thumb->setParentItem(&frame);
      thumb->setPosition({20, 15});
      thumb->setSize({120, 50});
      auto image = OffscreenRendering::grab(frame, QSize(160, 80), ground);
      ASSERT_TRUE(image);
      thumb->setParentItem(nullptr);
      EXPECT_GT(testing::distinctColours(*image), 1);
      EXPECT_EQ(showsBlue(*image), highlighted) << dark;
      bounds[highlighted] = drawnBounds(*image);
    }
    EXPECT_NEAR(bounds[1].width() / double(bounds[0].width()), 1.08, 0.03) << dark;
    EXPECT_NEAR(bounds[1].height() / double(bounds[0].height()), 1.08, 0.05) << dark;

    const struct {
      QVariantMap state;
      bool hovered;
    } marks[] = {{powerState(300, 600, 60), false},
                 {powerState(7200, std::nullopt, 14400), false},
                 {powerState(300, 600, 60), true}};
    QImage pictures[3];
    for (int i = 0; i < 3; ++i) {
      auto view = indicator(marks[i].state, marks[i].hovered, false, true, dark);
      ASSERT_TRUE(view);
      auto image = OffscreenRendering::grab(*view, QSize(1108, 120), ground);
      ASSERT_TRUE(image);
      EXPECT_GT(testing::distinctColours(*image), 1) << i;
      pictures[i] = *image;
    }
    // The bubble adds to the tick's picture.
    EXPECT_NE(pictures[0], pictures[2]);
  }
}

}  // namespace
}  // namespace tw
