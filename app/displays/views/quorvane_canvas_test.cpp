#include "app/displays/views/quorvane_canvas.hpp"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <chrono>
#include <memory>

#include "app/qml/offscreen_rendering.hpp"
#include "app/qml/placement_glow_layer.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/qml/testing_animation.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "app/qml/testing_input.hpp"
#include "bundle/app_text.hpp"
#include "connection_menu/display_connection_activity.hpp"
#include "controller/editing/testing_editing.hpp"
#include "platform/runtime/clock/manual_clock.hpp"

namespace tw {
namespace {

using std::chrono::milliseconds;

AlignmentGuide guide(AlignmentGuide::Kind kind, bool matching, bool exact, double start = 0, double end = 100,
                     AlignmentGuide::Axis axis = AlignmentGuide::Axis::vertical) {
  AlignmentGuide made;
  made.id = "g";
  made.kind = kind;
  made.axis = axis;
  made.position = 10;
  made.start = start;
  made.end = end;
  made.matching = matching;
  made.exact = exact;
  return made;
}

TEST(GuideStrokeLine, OpacityAndEmphasisFollowTheMode) {
  const CanvasViewport viewport({540, 304}, {0, 0, 1920, 1080}, 1);
  using Kind = AlignmentGuide::Kind;
  const struct {
    bool contact;
    AlignmentGuide guide;
    double opacity;
    bool emphasized;
  } cases[] = {
      {true, guide(Kind::edge, true, false), 0.72, true},
      {true, guide(Kind::edge, false, false), 0, false},
      {true, guide(Kind::center, false, true), 0.27, false},
      {false, guide(Kind::edge, true, true), 0.72, true},
      {false, guide(Kind::center, true, false), 0.27, false},
  };
  for (const auto& c : cases) {
    const auto lines = GuideStrokeLine::of({c.guide}, viewport, c.contact);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_DOUBLE_EQ(lines[0].opacity, c.opacity) << c.contact << " " << c.guide.matching;
    EXPECT_EQ(lines[0].emphasized, c.emphasized);
  }
}

TEST(GuideStrokeLine, EndsArePulledInByAQuarterOfTheDrawnLengthAtMostTwoPoints) {
  // Scale 0.5 on a canvas whose offsets are zero.
  CanvasViewport viewport({64, 74}, {0, 0, 0, 0}, 1);
  viewport.scale = 0.5;
  viewport.offsetX = 4;
  viewport.offsetY = 6;
  using Kind = AlignmentGuide::Kind;
  const auto shortLine = GuideStrokeLine::of({guide(Kind::edge, true, true, 0, 12)}, viewport, false)[0].path;
  EXPECT_EQ(shortLine, QLineF(9, 6 + 1.5, 9, 6 + 6 - 1.5));  // 6 points long: 1.5 off each end
  const auto longLine = GuideStrokeLine::of({guide(Kind::edge, true, true, 0, 100, AlignmentGuide::Axis::horizontal)},
                                            viewport, false)[0].path;
  EXPECT_EQ(longLine, QLineF(4 + 2, 11, 4 + 50 - 2, 11));
}

TEST(QuorvaneCanvasViewport, BoundsWithoutAreaGiveNoViewport) {
  EXPECT_FALSE(QuorvaneCanvas::viewport({540, 304}, {0, 0, 0, 1080}, 1));
  EXPECT_FALSE(QuorvaneCanvas::viewport({540, 304}, {0, 0, 1920, 0}, 1));
  const auto viewport = QuorvaneCanvas::viewport({540, 304}, {0, 0, 1920, 1080}, 1);
  ASSERT_TRUE(viewport);
  EXPECT_NEAR(viewport->scale, 230.0 / 1080, 1e-9);
  EXPECT_NEAR(viewport->offsetX, 65.5556, 1e-3);
  EXPECT_NEAR(viewport->offsetY, 37, 1e-9);
}

// A canvas of 540 × 304 points over Mac "Studio Mac"'s one display, in a
// window, on a manual clock and a connection activity of its own.
class QuorvaneCanvasTest : public testing::EditingTest {
 protected:
  void SetUp() override {
    gui_ = testing::guiApplicationForTest();
    if (!testing::hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    EditingTest::SetUp();
    loader_ = std::make_unique<QmlViewLoader>();
    activity_ = std::make_unique<DisplayConnectionActivity>(clock_);
    main_.macName = "Studio Mac";
    desk_ = &editing({main_});
    desk_->canvasBounds = Frame{0, 0, 1920, 1080};
  }
  void TearDown() override {
    canvas_.reset();
    testing::closeWindow(window_);
    if (driver_) driver_->uninstall();
    EditingTest::TearDown();
  }

  QuorvaneCanvasView& show() {
    auto made = QuorvaneCanvas{*desk_}.make(*loader_, true, *activity_, clock_);
    EXPECT_TRUE(made) << made.error();
    canvas_ = std::move(*made);
    window_ = std::make_unique<QQuickWindow>();
    window_->resize(540, 304);
    canvas_->setSize({540, 304});
    canvas_->setParentItem(window_->contentItem());
    window_->show();
    testing::drainEvents();
    return view();
  }
  QuorvaneCanvasView& view() { return *canvas_->findChild<QuorvaneCanvasView*>("canvasView"); }
  QQuickItem* placeholder() { return canvas_->findChild<QQuickItem*>("placeholder"); }
  QQuickItem* slot() { return view().slotItem(main_.physicalID); }
  // The tile's interaction layer is there.
  bool takesInput() {
    QQuickItem* tile = view().tileItem(main_.physicalID);
    return tile && tile->findChild<QObject*>("interactionLayer")->property("active").toBool();
  }

  std::unique_ptr<QGuiApplication> gui_;
  platform::ManualClock clock_{std::chrono::seconds(1'800'000'000)};
  std::unique_ptr<DisplayConnectionActivity> activity_;
  std::unique_ptr<QmlViewLoader> loader_;
  Screen main_ = testing::makePrimaryScreen("mac-a", "U1", {0, 0, 1920, 1080});
  QuorvaneModel* desk_ = nullptr;
  std::unique_ptr<QQuickItem> canvas_;
  std::unique_ptr<QQuickWindow> window_;
  std::unique_ptr<testing::SteppedAnimationDriver> driver_;
};

TEST_F(QuorvaneCanvasTest, OneDisplayFillsTheFittedRectangleWithItsIdentityAndAccessibility) {
  QuorvaneCanvasView& canvas = show();
  EXPECT_EQ(desk_->canvasSize, (Size{540, 304}));
  ASSERT_NE(slot(), nullptr);
  EXPECT_EQ(slot()->objectName().toStdString(), "canvas-" + main_.id());
  EXPECT_NEAR(slot()->x(), 65.556, 1e-3);
  EXPECT_NEAR(slot()->y(), 37, 1e-9);
  EXPECT_NEAR(slot()->width(), 408.889, 1e-3);
  EXPECT_NEAR(slot()->height(), 230, 1e-9);
  EXPECT_EQ(slot()->property("label").toString().toStdString(),
            "Studio Mac, " + desk_->displayTitle(main_, /*compact=*/false));
  EXPECT_EQ(slot()->property("value").toString().toStdString(), AppText::string("Connected"));
  EXPECT_TRUE(takesInput());
  EXPECT_FALSE(placeholder()->isVisible());
  // The glow lies under the tiles, in the same animated geometry.
  auto* glow = canvas_->findChild<PlacementGlowLayer*>("glowLayer");
  ASSERT_NE(glow, nullptr);
  EXPECT_EQ(glow->parentItem(), slot()->parentItem()->parentItem());

  // A bounds without area draws nothing at all.
  desk_->canvasBounds = Frame{0, 0, 0, 1080};
  EXPECT_EQ(slot(), nullptr);
  EXPECT_TRUE(canvas.guides().empty());
}

TEST_F(QuorvaneCanvasTest, ThePlaceholderShowsUntilTheFirstScreen) {
  desk_->screens = std::vector<Screen>{};
  QuorvaneCanvasView& canvas = show();
  EXPECT_TRUE(placeholder()->isVisible());
  EXPECT_EQ(canvas_->findChild<QQuickItem*>("placeholderText")->property("text").toString().toStdString(),
            AppText::string("Checking displays…"));
  EXPECT_EQ(slot(), nullptr);
  EXPECT_TRUE(canvas.guides().empty());
  desk_->screens = std::vector<Screen>{main_};
  EXPECT_FALSE(placeholder()->isVisible());
  EXPECT_NE(slot(), nullptr);
}

TEST_F(QuorvaneCanvasTest, AValueForEveryConnectionState) {
  Screen remembered = main_;
  remembered.connected = false;
  CanvasConnectionFeedback::Effect effect;
  EXPECT_EQ(QuorvaneCanvas::tileValue(main_, std::nullopt), AppText::string("Connected"));
  EXPECT_EQ(QuorvaneCanvas::tileValue(remembered, std::nullopt), AppText::string("Previous display"));
  EXPECT_EQ(QuorvaneCanvas::tileValue(main_, effect), AppText::string("Disconnecting"));
  effect.connecting = true;
  EXPECT_EQ(QuorvaneCanvas::tileValue(main_, effect), AppText::string("Connecting and restoring arrangement"));
  effect.settled = Date{1};
  EXPECT_EQ(QuorvaneCanvas::tileValue(main_, effect), AppText::string("Connected"));
}

TEST_F(QuorvaneCanvasTest, ADisconnectingRequestFadesTheMacsTilesUntilItSettlesAndExpires) {
  QuorvaneCanvasView& canvas = show();
  activity_->startRequest(DisplayConnectionEntry{"Devices", "Studio Mac", true, true});
  ASSERT_EQ(canvas.feedback().effects.count("mac-a"), 1u);
  EXPECT_EQ(slot()->property("value").toString().toStdString(), AppText::string("Disconnecting"));
  // A tile of a Mac with an effect takes no input.
  EXPECT_FALSE(takesInput());
  EXPECT_TRUE(canvas.expiryPending());

  activity_->cancelRequest(activity_->request()->id);
  ASSERT_TRUE(canvas.feedback().effects.at("mac-a").settled);
  EXPECT_EQ(slot()->property("value").toString().toStdString(), AppText::string("Connected"));

  clock_.advance(milliseconds(int(CanvasConnectionFeedback::fadeDuration * 1000) + 1));
  canvas.expireNow();
  EXPECT_TRUE(canvas.feedback().effects.empty());
  EXPECT_FALSE(canvas.expiryPending());
  EXPECT_TRUE(takesInput());
}

TEST_F(QuorvaneCanvasTest, TheCanvasShownAgainStartsWithAnEmptyFeedback) {
  QuorvaneCanvasView& canvas = show();
  activity_->startRequest(DisplayConnectionEntry{"Devices", "Studio Mac", true, true});
  ASSERT_FALSE(canvas.feedback().effects.empty());
  canvas_->setParentItem(nullptr);
  EXPECT_EQ(canvas.feedback(), CanvasConnectionFeedback{});
  canvas_->setParentItem(window_->contentItem());
  EXPECT_TRUE(canvas.feedback().initialized);
  EXPECT_TRUE(canvas.feedback().effects.empty());
}

TEST_F(QuorvaneCanvasTest, EveryTileOfAConnectionPresentationIsOnlyPresented) {
  show();
  desk_->connectionPreviewScreens = std::vector<Screen>{main_};
  EXPECT_FALSE(takesInput());
  desk_->connectionDepartingIDs = std::set<std::string>{main_.id()};
  EXPECT_TRUE(slot()->property("departing").toBool());
}

TEST_F(QuorvaneCanvasTest, GuidesFadeWithTheirGroupAtOnceUnderReducedMotion) {
  Screen second = testing::makeScreen("mac-a", "U2", {1920, 0, 1920, 1080});
  desk_->screens = std::vector<Screen>{main_, second};
  desk_->canvasBounds = Frame{0, 0, 3840, 1080};
  desk_->guideScreenIDs = std::set<std::string>{second.id()};
  desk_->guidesVisible = true;
  QuorvaneCanvasView& canvas = show();
  ASSERT_FALSE(canvas.guides().empty());
  auto* layer = canvas_->findChild<QQuickItem*>("guideLayer");
  EXPECT_EQ(layer->childItems().size(), qsizetype(canvas.guides().size()));
  EXPECT_EQ(layer->opacity(), 1);

  desk_->reduceMotion = true;
  desk_->guidesVisible = false;
  EXPECT_EQ(layer->opacity(), 0);

  desk_->reduceMotion = false;
  desk_->animationEnabled = true;
  driver_ = std::make_unique<testing::SteppedAnimationDriver>();
  driver_->install();
  desk_->guidesVisible = true;
  EXPECT_EQ(layer->opacity(), 0);
  testing::drainEvents();  // the animation timer starts on the next turn of the loop
  driver_->step(120);
  EXPECT_EQ(layer->opacity(), 1);
}

TEST_F(QuorvaneCanvasTest, TheGrabbedCanvasShowsTheTileAtItsRectangleAndTheSchemesDifferOnlyInColour) {
  show();
  const auto grab = [&](bool dark) {
    auto made = QuorvaneCanvas{*desk_}.make(*loader_, dark, *activity_, clock_);
    EXPECT_TRUE(made) << made.error();
    (*made)->setSize({540, 304});
    auto image = OffscreenRendering::grab(**made, QSize(540, 304), Qt::black);
    EXPECT_TRUE(image) << image.error();
    return image ? image->convertToFormat(QImage::Format_RGB32) : QImage();
  };
  const QImage dark = grab(true);
  const QImage light = grab(false);
  ASSERT_EQ(dark.size(), QSize(540, 304));
  const QRgb background = dark.pixel(10, 10);
  // Inside the tile the picture differs from the canvas; a pixel outside it does not.
  EXPECT_NE(dark.pixel(270, 150), background);
  EXPECT_EQ(dark.pixel(63, 150), background);
  EXPECT_EQ(dark.pixel(270, 35), background);
  EXPECT_NE(dark.pixel(270, 40), background);  // the menu-bar band at the tile's top
  EXPECT_NE(dark, light);
  EXPECT_NE(light.pixel(10, 10), background);
  EXPECT_EQ(dark.pixel(270, 150), light.pixel(270, 150));  // the desktop picture is the same
}

}  // namespace
}  // namespace tw
