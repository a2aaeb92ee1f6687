#include "app/displays/views/display_text_size_slider.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <cmath>
#include <limits>

#include "app/qml/display_sample_view.hpp"
#include "app/displays/views/display_slider_animator.hpp"
#include "app/qml/editor_palette.hpp"
#include "app/qml/offscreen_rendering.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "app/qml/testing_input.hpp"
#include "platform/runtime/clock/manual_clock.hpp"

namespace tw {
namespace {

// What the slider tells its owner, in order.
class SliderEvents : public QObject {
  Q_OBJECT

 public:
  QStringList log;
  std::vector<double> written;
  int presentations = 0;

 public Q_SLOTS:
  void begin() { log << "begin"; }
  void presentation(double) {
    ++presentations;
    if (log.isEmpty() || log.back() != "presentation") log << "presentation";
  }
  void commit() { log << "commit"; }
  void discreteCommit() { log << "discreteCommit"; }
  void cancel() { log << "cancel"; }
  void valueWritten(double value) {
    written.push_back(value);
    log << "value";
  }
};

// A slider of width 327.2: the track area is 233.2 wide from x 94, so the
// track is 200 long from x 94 + 16.6; with maximum 4 a stop is 50 apart.
class DisplayTextSizeSliderTest : public ::testing::Test {
 protected:
  static constexpr double kTrackX = 94 + 16.6;
  static constexpr double kMiddleY = 25.2;

  void SetUp() override {
    gui_ = testing::guiApplicationForTest();
    if (!testing::hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    loader_ = std::make_unique<QmlViewLoader>();
  }
  void TearDown() override {
    item_.reset();
    testing::closeWindow(window_);
  }

  void open(double value, double maximum, bool reducedMotion = false) {
    item_.reset();
    testing::closeWindow(window_);
    DisplayTextSizeSlider slider{.value = value, .maximum = maximum, .reducedMotion = reducedMotion, .clock = &clock_};
    auto made = slider.make(*loader_, true);
    ASSERT_TRUE(made) << made.error();
    item_ = std::move(*made);
    for (const char* name : {"begin()", "presentation(double)", "commit()", "discreteCommit()", "cancel()",
                             "valueWritten(double)"}) {
      const auto signal = item_->metaObject()->indexOfSignal(name);
      ASSERT_GE(signal, 0) << name;
      QMetaObject::connect(item_.get(), signal, &events_, events_.metaObject()->indexOfSlot(name));
    }
    window_ = std::make_unique<QQuickWindow>();
    window_->resize(400, 60);
    item_->setParentItem(window_->contentItem());
    item_->setWidth(327.2);
    window_->show();
    window_->requestActivate();
    testing::drainEvents();
  }

  DisplaySliderAnimator& animator() const { return *item_->findChild<DisplaySliderAnimator*>(); }
  QQuickItem* child(const char* name) const { return item_->findChild<QQuickItem*>(name); }
  double value() const { return item_->property("value").toDouble(); }
  double thumbCentre() const {
    QQuickItem* thumb = child("thumb");
    return thumb->mapToItem(item_.get(), QPointF(thumb->width() / 2, 0)).x();
  }
  void mouse(QEvent::Type type, double x) { testing::sendMouse(*window_, type, QPointF(x, kMiddleY)); }
  void frames(int count = 120) {
    for (int i = 0; i < count; ++i) {
      clock_.advance(DisplaySliderAnimator::frameInterval);
      testing::drainEvents();
    }
  }

  platform::ManualClock clock_;
  std::unique_ptr<QGuiApplication> gui_;
  std::unique_ptr<QmlViewLoader> loader_;
  std::unique_ptr<QQuickWindow> window_;
  std::unique_ptr<QQuickItem> item_;
  SliderEvents events_;
};

TEST_F(DisplayTextSizeSliderTest, APressOnTheThumbAndAStillReleaseCommitWithoutAWrite) {
  open(2, 4);
  EXPECT_NEAR(thumbCentre(), kTrackX + 100, 1e-9);
  mouse(QEvent::MouseButtonPress, kTrackX + 100);
  mouse(QEvent::MouseButtonRelease, kTrackX + 100);
  EXPECT_EQ(events_.log, (QStringList{"begin", "presentation", "commit"}));
  EXPECT_GE(events_.presentations, 3);
  EXPECT_TRUE(events_.written.empty());
  EXPECT_FALSE(animator().isDragging());
}

// With maximum 8 a stop is 25 points apart: 17.5 points from the thumb the
// nearest stop is the next one, and only a tap jumps there.
TEST_F(DisplayTextSizeSliderTest, APressAwayFromTheThumbJumpsOnlyBeyond17Point4) {
  const struct {
    double distance;
    std::vector<double> written;
  } cases[] = {{17.4, {}}, {17.5, {3}}, {-17.5, {1}}};
  for (const auto& c : cases) {
    events_.log.clear();
    events_.written.clear();
    open(2, 8);
    ASSERT_NEAR(thumbCentre(), kTrackX + 50, 1e-9);
    mouse(QEvent::MouseButtonPress, kTrackX + 50 + c.distance);
    EXPECT_EQ(events_.written, c.written) << c.distance;
    if (!c.written.empty()) {
      EXPECT_EQ(events_.log.mid(0, 3), (QStringList{"begin", "presentation", "value"})) << c.distance;
      EXPECT_EQ(value(), c.written.front());
    }
    mouse(QEvent::MouseButtonRelease, kTrackX + 50 + c.distance);
    EXPECT_EQ(events_.log.back(), "commit");
    EXPECT_EQ(events_.written, c.written) << c.distance;
  }
}

TEST_F(DisplayTextSizeSliderTest, AFastMoveAcrossStopsWritesOnceWithTheLast) {
  open(0, 4);
  mouse(QEvent::MouseButtonPress, kTrackX);
  mouse(QEvent::MouseMove, kTrackX + 160);
  EXPECT_EQ(events_.written, std::vector<double>{3});
  EXPECT_EQ(animator().emphasizedStop(), 0);
  EXPECT_EQ(child("stops")->property("count").toInt(), 5);
  mouse(QEvent::MouseButtonRelease, kTrackX + 160);
  EXPECT_EQ(events_.log.back(), "commit");
  frames();
  EXPECT_NEAR(thumbCentre(), kTrackX + 150, 1e-9);
}

TEST_F(DisplayTextSizeSliderTest, ArrowsStepThroughAdjust) {
  open(4, 4);
  item_->forceActiveFocus();
  // At the last stop the right arrow does nothing at all.
  testing::pressKey(*window_, Qt::Key_Right);
  EXPECT_TRUE(events_.log.isEmpty());
  testing::pressKey(*window_, Qt::Key_Left);
  EXPECT_EQ(events_.log, (QStringList{"begin", "value", "presentation", "discreteCommit"}));
  EXPECT_EQ(value(), 3);
  // The accessible actions step the same way.
  events_.log.clear();
  QMetaObject::invokeMethod(item_.get(), "increment");
  EXPECT_EQ(value(), 4);
  EXPECT_EQ(events_.log.front(), "begin");

  // Nothing while dragging or disabled.
  events_.log.clear();
  mouse(QEvent::MouseButtonPress, kTrackX + 200);
  events_.log.clear();
  testing::pressKey(*window_, Qt::Key_Left);
  QMetaObject::invokeMethod(item_.get(), "decrement");
  EXPECT_TRUE(events_.log.filter("begin").isEmpty());
  mouse(QEvent::MouseButtonRelease, kTrackX + 200);
  item_->setProperty("enabled", false);
  events_.log.clear();
  QMetaObject::invokeMethod(item_.get(), "decrement");
  EXPECT_TRUE(events_.log.isEmpty());
}

TEST_F(DisplayTextSizeSliderTest, WithOneStopTheThumbSitsMidTrackAndArrowsWriteZero) {
  open(0, 0);
  EXPECT_NEAR(thumbCentre(), kTrackX + 100, 1e-9);
  EXPECT_EQ(child("stops")->property("count").toInt(), 0);
  item_->forceActiveFocus();
  testing::pressKey(*window_, Qt::Key_Right);
  EXPECT_EQ(events_.log, (QStringList{"begin", "value", "presentation", "discreteCommit"}));
  EXPECT_EQ(events_.written, std::vector<double>{0});
}

TEST_F(DisplayTextSizeSliderTest, DisablingOrRemovingMidDragCancelsOnlyAfterAChange) {
  for (const bool remove : {false, true}) {
    for (const bool change : {false, true}) {
      events_.log.clear();
      open(2, 4);
      mouse(QEvent::MouseButtonPress, kTrackX + 100);
      if (change) mouse(QEvent::MouseMove, kTrackX + 140);
      ASSERT_EQ(events_.written.empty(), !change);
      events_.written.clear();
      if (remove) {
        item_->setParentItem(nullptr);
        // Removed: the cancel comes after the final presentation.
        EXPECT_EQ(events_.log.back(), change ? "cancel" : "presentation");
      } else {
        item_->setProperty("enabled", false);
      }
      testing::drainEvents();
      mouse(QEvent::MouseButtonRelease, kTrackX + 140);
      frames(60);
      EXPECT_EQ(events_.log.count("cancel"), change ? 1 : 0) << remove << change;
      EXPECT_EQ(events_.log.count("commit"), 0) << remove << change;
      EXPECT_FALSE(animator().isDragging());
      EXPECT_FALSE(animator().animating());
    }
  }
}

TEST_F(DisplayTextSizeSliderTest, TheGeometryFollowsTheSizes) {
  open(1, 4);
  QQuickItem* sample = child("sampleWindow");
  EXPECT_DOUBLE_EQ(sample->width(), 70);
  EXPECT_DOUBLE_EQ(sample->height(), 50.4);
  EXPECT_DOUBLE_EQ(child("thumb")->width(), 25.2);
  EXPECT_DOUBLE_EQ(child("thumb")->height(), 16.8);
  EXPECT_DOUBLE_EQ(child("trackLine")->width(), 200);
  EXPECT_NEAR(child("sampleShadow")->opacity(), 0.2, 1e-6);
  // A track narrower than twice the inset is one point long.
  item_->setWidth(94 + 20);
  EXPECT_DOUBLE_EQ(child("trackLine")->width(), 1);

  // The stretch stays within its bounds while the thumb travels.
  item_->setWidth(327.2);
  mouse(QEvent::MouseButtonPress, kTrackX);
  double widest = 1, tallest = 1;
  for (int step = 1; step <= 40; ++step) {
    mouse(QEvent::MouseMove, kTrackX + 5 * step);
    clock_.advance(DisplaySliderAnimator::frameInterval);
    testing::drainEvents();
    widest = std::max(widest, child("thumb")->property("stretchX").toDouble());
    tallest = std::max(tallest, child("thumb")->property("stretchY").toDouble());
  }
  mouse(QEvent::MouseButtonRelease, kTrackX + 200);
  EXPECT_GT(widest, 1.06);
  EXPECT_LE(widest, 1.2 + 1e-9);
  EXPECT_LE(tallest, 1.09 + 1e-9);

  auto light = DisplayTextSizeSlider{.clock = &clock_}.make(*loader_, false);
  ASSERT_TRUE(light);
  EXPECT_NEAR((*light)->findChild<QQuickItem*>("sampleShadow")->opacity(), 0.08, 1e-6);
}

// The sample's size travels along the display size curve, and jumps under
// reduced motion.
TEST_F(DisplayTextSizeSliderTest, TheSampleFollowsTheFontSize) {
  for (const bool reduced : {false, true}) {
    open(0, 4, reduced);
    auto* sample = item_->findChild<SampleView*>("sample");
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->pointSize(), 13);
    const int redraws = sample->redrawRequests();
    item_->setProperty("fontPointSize", 13.0);
    EXPECT_EQ(sample->redrawRequests(), redraws);
    item_->setProperty("fontPointSize", 26.0);
    // Animated, the change starts from the size shown.
    EXPECT_EQ(sample->pointSize(), reduced ? 26 : 13) << reduced;
  }
}

// The sample alone, drawn over white in black.
class SampleViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_ = testing::guiApplicationForTest();
    if (!testing::hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    loader_ = std::make_unique<QmlViewLoader>();
  }

  QImage draw(double pointSize, QSize size = QSize(120, 80)) {
    SampleView view;
    view.setColor(Qt::black);
    view.setPointSize(pointSize);
    auto image = OffscreenRendering::grab(view, size, Qt::white);
    EXPECT_TRUE(image);
    return image ? *image : QImage();
  }
  // The ink's bounds, and the top of the ink of each line (the rows with ink
  // split at the first blank row).
  struct Ink {
    QRect bounds;
    int secondTop = -1;
  };
  static Ink inkOf(const QImage& image) {
    Ink ink;
    bool blankSeen = false;
    for (int y = 0; y < image.height(); ++y) {
      bool inked = false;
      for (int x = 0; x < image.width(); ++x) {
        if (qGray(image.pixel(x, y)) < 160) {
          inked = true;
          ink.bounds |= QRect(x, y, 1, 1);
        }
      }
      if (!inked && !ink.bounds.isNull()) blankSeen = true;
      if (inked && blankSeen && ink.secondTop < 0) ink.secondTop = y;
    }
    return ink;
  }

  std::unique_ptr<QGuiApplication> gui_;
  std::unique_ptr<QmlViewLoader> loader_;
};

TEST_F(SampleViewTest, TheInkStartsAtTheCornerAndScalesFromIt) {
  const Ink at13 = inkOf(draw(13));
  const Ink at26 = inkOf(draw(26, QSize(240, 160)));
  ASSERT_FALSE(at13.bounds.isNull());
  EXPECT_LE(at13.bounds.left(), 1);
  EXPECT_LE(at13.bounds.top(), 1);
  EXPECT_LE(at26.bounds.left(), 1);
  EXPECT_LE(at26.bounds.top(), 1);
  EXPECT_NEAR(at26.bounds.width(), 2 * at13.bounds.width(), 3);
  EXPECT_NEAR(at26.bounds.height(), 2 * at13.bounds.height(), 3);
  // The second line's ink top lies 16 × scale below the first's.
  EXPECT_NEAR(at13.secondTop, 16, 1.5);
  EXPECT_NEAR(at26.secondTop, 32, 1.5);
  // Clipped at the edges, the top-left part stays.
  const Ink clipped = inkOf(draw(26, QSize(20, 20)));
  EXPECT_LE(clipped.bounds.left(), 1);
  EXPECT_LE(clipped.bounds.top(), 1);
}

TEST_F(SampleViewTest, SizesThatAreNoSizeLeaveItBlank) {
  for (double size : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_TRUE(inkOf(draw(size)).bounds.isNull()) << size;
  }
}

TEST_F(SampleViewTest, TheHangulLineHasGlyphs) {
  const auto& outlines = SampleView::outlines();
  ASSERT_FALSE(outlines[1].isEmpty());
  // Three syllables of several strokes each, not three empty boxes.
  EXPECT_GT(outlines[1].elementCount(), 3 * 20);
  const QRectF hangul = outlines[1].boundingRect();
  EXPECT_NEAR(hangul.left(), 0, 1e-9);
  EXPECT_NEAR(hangul.top(), 16, 1e-9);
  EXPECT_GT(hangul.width(), 20);
  const QRectF latin = outlines[0].boundingRect();
  EXPECT_NEAR(latin.left(), 0, 1e-9);
  EXPECT_NEAR(latin.top(), 0, 1e-9);
}

TEST_F(SampleViewTest, OnlyANewSizeOrColourRedraws) {
  SampleView view;
  const int start = view.redrawRequests();
  view.setPointSize(13);
  EXPECT_EQ(view.redrawRequests(), start);
  view.setPointSize(20);
  view.setPointSize(20);
  EXPECT_EQ(view.redrawRequests(), start + 1);
  view.setColor(Qt::white);
  EXPECT_EQ(view.redrawRequests(), start + 2);
  EXPECT_EQ(view.acceptedMouseButtons(), Qt::NoButton);
}

TEST_F(SampleViewTest, AClickOnTheSampleReachesTheItemBeneath) {
  QQmlComponent component(&loader_->engine());
  component.setData(
      "import QtQuick\nimport Tarnwick\nItem { width: 100; height: 100; property int clicks: 0\n"
      "MouseArea { anchors.fill: parent; onClicked: parent.clicks++ }\n"
      "SampleView { objectName: 'sample'; anchors.fill: parent } }",
      QUrl());
  ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
  std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem*>(component.create()));
  ASSERT_TRUE(item);
  QQuickWindow window;
  window.resize(100, 100);
  item->setParentItem(window.contentItem());
  window.show();
  testing::drainEvents();
  testing::click(window, QPointF(50, 50));
  testing::drainEvents();
  EXPECT_EQ(item->property("clicks").toInt(), 1);
  item.reset();
}

}  // namespace
}  // namespace tw

#include "display_text_size_slider_test.moc"
