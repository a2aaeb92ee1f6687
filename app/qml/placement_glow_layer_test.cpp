#include "app/qml/placement_glow_layer.hpp"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cmath>
#include <memory>

#include "app/qml/canvas_appearance.hpp"
#include "app/qml/editor_palette.hpp"
#include "app/qml/offscreen_rendering.hpp"
#include "app/qml/testing_animation.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "app/qml/testing_input.hpp"
#include "controller/model/testing_model.hpp"

namespace tw {
namespace {

using PlacementGlowOutline::Kind;
using GlowRun = PlacementGlowOutline::Run;
using testing::makeScreen;
using Edge = PlacementSpace::Edge;

Edge horizontal(double y, double from, double to) { return {false, y, from, to}; }
Edge vertical(double x, double from, double to) { return {true, x, from, to}; }

std::map<std::string, QRectF> rectsOf(const std::vector<CanvasDisplay>& tiles, double scale, double x, double y) {
  std::map<std::string, QRectF> out;
  for (const auto& tile : tiles) out.emplace(tile.id, tile.rect(scale, x, y));
  return out;
}

TEST(PlacementGlowLayerRuns, MapTheEdgesOnTheGlowScreensSidesOntoTheTiles) {
  const Screen a = makeScreen("mac1", "A", {0, 0, 1000, 500});
  const auto tiles = CanvasDisplay::identified({a});
  // The tile drawn twice as large as the screen's scale would give.
  const std::map<std::string, QRectF> rects{{tiles[0].id, QRectF(10, 20, 200, 100)}};
  const auto runsFor = [&](const std::vector<Edge>& edges, std::set<std::string> moving = {}) {
    const auto out = PlacementGlowLayer::outlineTiles(tiles, rects, {a}, moving, edges);
    EXPECT_EQ(out.size(), 1u);
    return out.empty() ? std::vector<GlowRun>{} : out[0].runs;
  };
  EXPECT_EQ(runsFor({horizontal(0, 250, 750)}), (std::vector<GlowRun>{{0, 60, 160, Kind::neutral}}));
  EXPECT_EQ(runsFor({vertical(1000, -100, 250)}, {"mac1"}), (std::vector<GlowRun>{{1, 20, 70, Kind::sameMac}}));
  EXPECT_EQ(runsFor({horizontal(500, 0, 1000), vertical(0, 0, 500)}),
            (std::vector<GlowRun>{{2, 10, 210, Kind::neutral}, {3, 20, 120, Kind::neutral}}));
  // Just off the side, touching only at a corner, or along the other axis: nothing.
  for (const Edge& edge : {horizontal(0.001, 0, 1000), horizontal(-0.001, 0, 1000), horizontal(0, 1000, 1200),
                           vertical(1000, 500, 900), vertical(0, -10, 0), horizontal(500, -100, 0)}) {
    EXPECT_TRUE(runsFor({edge}).empty()) << edge.vertical << " " << edge.position << " " << edge.start;
  }
  // Edges through the corners: a horizontal one only on the top, a vertical
  // one only on the right.
  EXPECT_EQ(runsFor({horizontal(0, -100, 1100), vertical(1000, -100, 600)}),
            (std::vector<GlowRun>{{0, 10, 210, Kind::neutral}, {1, 20, 120, Kind::neutral}}));
}

TEST(PlacementGlowLayerRuns, ChooseTheGlowScreenByPhysicalIdentityThenByKey) {
  Screen a = makeScreen("mac1", "A", {0, 0, 1000, 500});
  Screen twin = makeScreen("mac2", "B", {0, 500, 1000, 500});
  twin.physicalID = a.physicalID;
  const Screen elsewhere = makeScreen("mac3", "C", {0, 0, 0, 500});
  const auto tiles = CanvasDisplay::identified({a, elsewhere});
  auto rects = rectsOf(tiles, 0.1, 0, 0);
  const auto runsOf = [&](const std::vector<Screen>& glow, const std::vector<Edge>& edges) {
    return PlacementGlowLayer::outlineTiles(tiles, rects, glow, {}, edges);
  };
  // Two glow screens with A's physical identifier: the one with A's key.
  Screen moved = a;
  moved.frame = {0, 100, 1000, 500};
  const auto picked = runsOf({twin, moved}, {horizontal(100, 0, 1000)});
  ASSERT_EQ(picked.size(), 2u);
  EXPECT_EQ(picked[0].runs, (std::vector<GlowRun>{{0, 0, 100, Kind::neutral}}));
  Screen other = a;
  other.uuid = "Z";
  EXPECT_TRUE(runsOf({twin, other}, {horizontal(500, 0, 1000)})[0].runs.empty());
  // A glow screen of no width: both its vertical sides lie on the edge, and
  // its horizontal ones, of no length, take none (and divide by nothing).
  const auto zero = runsOf({elsewhere}, {vertical(0, 0, 500), horizontal(0, -1, 1)});
  EXPECT_EQ(zero[1].runs, (std::vector<GlowRun>{{1, 0, 50, Kind::neutral}, {3, 0, 50, Kind::neutral}}));
  // A display without a rectangle is in neither the outline nor the mask.
  rects.erase(tiles[1].id);
  EXPECT_EQ(runsOf({a}, {}).size(), 1u);
}

TEST(PlacementGlowLayerOpacity, RisesUnderIncreasedContrastUpToOne) {
  EXPECT_EQ(PlacementGlowLayer::glowOpacity(0.84, false), 0.84);
  EXPECT_EQ(PlacementGlowLayer::glowOpacity(0.84, true), 1.0);
  EXPECT_NEAR(PlacementGlowLayer::glowOpacity(0.32, true), 0.448, 1e-12);
}

TEST(GlowOcclusionMask, LeavesOutEveryTilesRoundedRectangle) {
  const GlowOcclusionMask mask{GlowMaskGeometry({{10, 10, 50, 40}, {100, 10, 30, 30}})};
  const QPainterPath clip = mask.clip({0, 0, 200, 100});
  EXPECT_TRUE(clip.contains(QPointF(5, 5)));
  EXPECT_TRUE(clip.contains(QPointF(80, 20)));
  EXPECT_FALSE(clip.contains(QPointF(30, 30)));
  EXPECT_FALSE(clip.contains(QPointF(115, 25)));
  EXPECT_TRUE(clip.contains(QPointF(10.5, 10.5)));  // outside the rounded corner
  EXPECT_FALSE(clip.contains(QPointF(14, 10.5)));
}

// Two screens of "mac1", side by side, whose top edge and shared side glow
// while mac1's screens move; the canvas draws them at 0.1 from (20, 40).
class PlacementGlowLayerTest : public testing::ModelTest {
 protected:
  void SetUp() override {
    gui_ = testing::guiApplicationForTest();
    if (!testing::hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    ModelTest::SetUp();
    model_ = &make();
    driver_ = std::make_unique<testing::SteppedAnimationDriver>();
    driver_->install();
    left_ = makeScreen("mac1", "A", {0, 0, 1920, 1080});
    right_ = makeScreen("mac1", "B", {1920, 0, 1920, 1080});
    tiles_ = CanvasDisplay::identified({left_, right_});
    layer_ = std::make_unique<PlacementGlowLayer>();
    layer_->setAppearance(&appearance_);
    layer_->setModel(model_);
    layer_->setTiles(tiles_, rectsOf(tiles_, 0.1, 20, 40));
  }
  // An idle driver left installed would be called after it is gone.
  void TearDown() override {
    layer_.reset();
    if (driver_) driver_->uninstall();
    ModelTest::TearDown();
  }
  void glow(bool visible) {
    model_->placementGlowScreens = {left_, right_};
    model_->placementGlowMovingDevices = {"mac1"};
    model_->placementGlowEdges = {horizontal(0, 0, 3840), vertical(1920, 0, 1080)};
    model_->placementGlowVisible = visible;
  }
  // The fade's timer starts on the next turn of the event loop.
  void advance(int milliseconds) {
    testing::drainEvents();
    driver_->step(milliseconds);
  }
  QImage grab(QColor background) {
    auto image = OffscreenRendering::grab(*layer_, QSize(440, 200), background);
    EXPECT_TRUE(image);
    return image ? *image : QImage();
  }

  std::unique_ptr<QGuiApplication> gui_;
  std::unique_ptr<testing::SteppedAnimationDriver> driver_;
  QuorvaneModel* model_ = nullptr;
  testing::FixedAppearance appearance_;
  Screen left_, right_;
  std::vector<CanvasDisplay> tiles_;
  std::unique_ptr<PlacementGlowLayer> layer_;
};

TEST_F(PlacementGlowLayerTest, GlowsInTheAccentAlongTheExposedEdgeAndNeverInsideATile) {
  glow(true);
  ASSERT_EQ(layer_->opacity(), 1.0);
  ASSERT_EQ(layer_->outline().segments.size(), 1u);  // the top, merged; the shared side is covered
  const QColor accent("#ff2d55");
  for (const bool dark : {true, false}) {
    EditorPalette palette(dark, accent);
    layer_->setPalette(&palette);
    const QColor background = dark ? QColor(Qt::black) : QColor(Qt::white);
    const QImage image = grab(background);
    const auto distance = [&](QRgb pixel) {
      return std::hypot(qRed(pixel) - accent.red(), qGreen(pixel) - accent.green(), qBlue(pixel) - accent.blue());
    };
    const double far = distance(background.rgb());
    for (const int x : {60, 200, 212, 380}) {
      EXPECT_LT(distance(image.pixel(x, 38)), far - 40) << dark << " " << x;  // just above the top edge
    }
    for (const QPoint inside : {QPoint(60, 41), QPoint(100, 60), QPoint(212, 60), QPoint(380, 140)}) {
      EXPECT_EQ(image.pixel(inside), background.rgb()) << dark << " " << inside.x() << "," << inside.y();
    }
    // No edge along the bottom: the light stays well inside there.
    EXPECT_EQ(image.pixel(100, 151), background.rgb()) << dark;
  }
  layer_->setPalette(nullptr);
}

TEST_F(PlacementGlowLayerTest, HiddenItIsBuiltAndShowsNothing) {
  glow(false);
  EditorPalette palette(true, QColor("#ff2d55"));
  layer_->setPalette(&palette);
  EXPECT_EQ(layer_->outline().segments.size(), 1u);
  EXPECT_EQ(layer_->opacity(), 0.0);
  EXPECT_EQ(testing::distinctColours(grab(Qt::black)), 1);
  layer_->setPalette(nullptr);
  // A display without a rectangle is left out of the mask too.
  auto rects = rectsOf(tiles_, 0.1, 20, 40);
  rects.erase(tiles_[1].id);
  layer_->setTiles(tiles_, rects);
  EXPECT_EQ(layer_->mask().geometry.rects(), (std::vector<QRectF>{rects.begin()->second}));
  EXPECT_EQ(layer_->outline().tiles.size(), 1u);
}

TEST_F(PlacementGlowLayerTest, FadesInAndOutWithTheModel) {
  model_->animationEnabled = true;
  glow(true);
  EXPECT_TRUE(layer_->fading());
  advance(100);
  EXPECT_GT(layer_->opacity(), 0.5);
  EXPECT_LT(layer_->opacity(), 1.0);
  advance(50);
  EXPECT_FALSE(layer_->fading());
  EXPECT_EQ(layer_->opacity(), 1.0);
  model_->placementGlowVisible = false;
  advance(550);
  EXPECT_TRUE(layer_->fading());
  EXPECT_GT(layer_->opacity(), 0.0);
  advance(60);
  EXPECT_EQ(layer_->opacity(), 0.0);
  // A write of the same value changes nothing.
  model_->placementGlowVisible = false;
  EXPECT_FALSE(layer_->fading());
  // At once under reduced motion or with animation off.
  model_->reduceMotion = true;
  model_->placementGlowVisible = true;
  EXPECT_FALSE(layer_->fading());
  EXPECT_EQ(layer_->opacity(), 1.0);
  model_->reduceMotion = false;
  model_->animationEnabled = false;
  model_->placementGlowVisible = false;
  EXPECT_FALSE(layer_->fading());
  EXPECT_EQ(layer_->opacity(), 0.0);
}

}  // namespace
}  // namespace tw
