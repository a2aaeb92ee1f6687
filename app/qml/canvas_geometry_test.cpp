#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cmath>
#include <memory>

#include "app/qml/animated_canvas_geometry.hpp"
#include "app/qml/animation_curves.hpp"
#include "app/qml/canvas_appearance.hpp"
#include "app/qml/canvas_display.hpp"
#include "app/qml/editor_palette.hpp"
#include "app/qml/testing_animation.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "app/qml/testing_input.hpp"
#include "model/testing_screens.hpp"

namespace tw {
namespace {

using testing::makeScreen;

TEST(CanvasDisplayRect, MapsTheFrameAndKeepsTheMinimumSizeAroundTheCentre) {
  const struct {
    Frame frame;
    double scale, offsetX, offsetY;
    QRectF expected;
  } cases[] = {
      {{0, 0, 1920, 1080}, 0.1, 10, 20, {10, 20, 192, 108}},
      // 0.1 × 0.1 points, centred at (100.05, 50.05) + offsets.
      {{1000, 500, 1, 1}, 0.1, 0, 0, {100.05 - 12, 50.05 - 12, 24, 24}},
      // Only the narrow axis grows.
      {{-1920, 0, 100, 1080}, 0.1, 300, 0, {300 - 192 + 5 - 12, 0, 24, 108}},
  };
  for (const auto& c : cases) {
    const CanvasDisplay display{"id", makeScreen("mac", "D1", c.frame)};
    const QRectF rect = display.rect(c.scale, c.offsetX, c.offsetY);
    EXPECT_NEAR(rect.x(), c.expected.x(), 1e-9);
    EXPECT_NEAR(rect.y(), c.expected.y(), 1e-9);
    EXPECT_NEAR(rect.width(), c.expected.width(), 1e-9);
    EXPECT_NEAR(rect.height(), c.expected.height(), 1e-9);
  }
}

TEST(CanvasDisplayIdentity, SharedPhysicalIdentifiersFallBackToScreenKeys) {
  Screen a = makeScreen("mac1", "A", {0, 0, 100, 100});
  Screen b = makeScreen("mac2", "B", {100, 0, 100, 100});
  Screen c = makeScreen("mac1", "C", {200, 0, 100, 100});
  b.physicalID = a.physicalID;
  const auto displays = CanvasDisplay::identified({a, b, c});
  ASSERT_EQ(displays.size(), 3u);
  EXPECT_EQ(displays[0].id, "mac1/A");
  EXPECT_EQ(displays[1].id, "mac2/B");
  EXPECT_EQ(displays[2].id, c.physicalID);
  EXPECT_EQ(CanvasDisplay::identified({b, c})[0].id, a.physicalID);
}

TEST(GlowMaskGeometry, IsAVectorOfRectangleValues) {
  const GlowMaskGeometry two({{1, 2, 3, 4}, {5, 6, 7, 8}});
  const GlowMaskGeometry three({{10, 20, 30, 40}, {50, 60, 70, 80}, {9, 10, 11, 12}});
  EXPECT_EQ(two.rects(), (std::vector<QRectF>{{1, 2, 3, 4}, {5, 6, 7, 8}}));
  EXPECT_EQ((two + three).rects(), (std::vector<QRectF>{{11, 22, 33, 44}, {55, 66, 77, 88}, {9, 10, 11, 12}}));
  EXPECT_EQ((two - three).rects(), (std::vector<QRectF>{{-9, -18, -27, -36}, {-45, -54, -63, -72}, {-9, -10, -11, -12}}));
  EXPECT_EQ(two.scale(0.5).values, (std::vector<double>{0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4}));
  EXPECT_DOUBLE_EQ(two.magnitudeSquared(), 1 + 4 + 9 + 16 + 25 + 36 + 49 + 64);
  EXPECT_TRUE(GlowMaskGeometry::zero().values.empty());
  EXPECT_EQ(two + GlowMaskGeometry::zero(), two);
}

class AnimatedCanvasGeometryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_ = testing::guiApplicationForTest();
    if (!testing::hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    driver_ = std::make_unique<testing::SteppedAnimationDriver>();
    driver_->install();
    item_ = std::make_unique<AnimatedCanvasGeometry>();
    QObject::connect(item_.get(), &AnimatedCanvasGeometry::rectsChanged,
                     [this] { frames_.push_back(item_->rects()); });
  }
  // An idle driver left installed would be called after it is gone.
  void TearDown() override {
    item_.reset();
    if (driver_) driver_->uninstall();
  }

  // The animation timer starts on the next turn of the event loop.
  void advance(int milliseconds) {
    testing::drainEvents();
    driver_->step(milliseconds);
  }

  static std::vector<CanvasDisplay> desk(double shift) {
    return CanvasDisplay::identified({makeScreen("mac1", "A", {0, 0, 1920, 1080}),
                                      makeScreen("mac1", "B", {1920 + shift, 100 + shift, 1280, 800}),
                                      makeScreen("mac2", "C", {-1000 - shift, 0, 1000, 1000})});
  }
  static std::map<std::string, QRectF> placed(const std::vector<CanvasDisplay>& tiles, double scale, double x,
                                              double y) {
    std::map<std::string, QRectF> out;
    for (const auto& tile : tiles) out.emplace(tile.id, tile.rect(scale, x, y));
    return out;
  }

  std::unique_ptr<QGuiApplication> gui_;
  std::unique_ptr<testing::SteppedAnimationDriver> driver_;
  std::unique_ptr<AnimatedCanvasGeometry> item_;
  std::vector<std::map<std::string, QRectF>> frames_;
};

TEST_F(AnimatedCanvasGeometryTest, MovesEveryTileAtTheSameProgressInEveryFrame) {
  item_->update(desk(0), 0.1, 100, 50, std::nullopt);
  const auto from = item_->rects();
  item_->update(desk(300), 0.1, 100, 50, Animation::easeInOut(0.6));
  const auto to = placed(desk(300), 0.1, 100, 50);
  EXPECT_TRUE(item_->isAnimating());
  frames_.clear();
  advance(700);
  ASSERT_GT(frames_.size(), 10u);
  for (const auto& frame : frames_) {
    std::optional<double> progress;
    for (const auto& [id, rect] : frame) {
      const QRectF a = from.at(id), b = to.at(id);
      for (const auto& [start, end, now] : {std::tuple{a.x(), b.x(), rect.x()}, {a.y(), b.y(), rect.y()}}) {
        if (start == end) {
          EXPECT_DOUBLE_EQ(now, end);
          continue;
        }
        const double part = (now - start) / (end - start);
        if (!progress) progress = part;
        EXPECT_NEAR(part, *progress, 1e-9) << id;
      }
    }
  }
  EXPECT_EQ(frames_.back(), to);
  EXPECT_EQ(item_->presentation().geometry.rects().size(), 3u);
  EXPECT_FALSE(item_->isAnimating());
}

TEST_F(AnimatedCanvasGeometryTest, ShowsAtOnceWhatItDoesNotAnimate) {
  item_->update(desk(0), 0.1, 100, 50, std::nullopt);
  // New frames without an animation.
  item_->update(desk(300), 0.1, 100, 50, std::nullopt);
  EXPECT_FALSE(item_->isAnimating());
  EXPECT_EQ(item_->rects(), placed(desk(300), 0.1, 100, 50));
  // A new viewport over unchanged frames, whatever the model's animation.
  item_->update(desk(300), 0.2, 0, 0, Animation::easeInOut(0.6));
  EXPECT_FALSE(item_->isAnimating());
  EXPECT_EQ(item_->rects(), placed(desk(300), 0.2, 0, 0));
  // A new set of displays: one of two screens that share a physical
  // identifier leaves, and the other takes it as its identity.
  auto shared = desk(300);
  shared[1].screen.physicalID = shared[0].screen.physicalID;
  item_->update(CanvasDisplay::identified({shared[0].screen, shared[1].screen}), 0.2, 0, 0, std::nullopt);
  EXPECT_EQ(item_->presentation().ids, (std::vector<std::string>{"mac1/A", "mac1/B"}));
  frames_.clear();
  const auto alone = CanvasDisplay::identified({shared[1].screen});
  item_->update(alone, 0.2, 0, 0, Animation::easeInOut(0.6));
  EXPECT_FALSE(item_->isAnimating());
  ASSERT_EQ(frames_.size(), 1u);
  EXPECT_EQ(frames_.front(), placed(alone, 0.2, 0, 0));
}

TEST_F(AnimatedCanvasGeometryTest, SortsIdentifiersByCodePoints) {
  std::vector<CanvasDisplay> tiles;
  for (const char* id : {"b", "é", "B", "a"}) tiles.push_back({id, makeScreen("mac", id, {0, 0, 100, 100})});
  item_->update(tiles, 1, 0, 0, std::nullopt);
  EXPECT_EQ(item_->presentation().ids, (std::vector<std::string>{"B", "a", "b", "é"}));
}

TEST_F(AnimatedCanvasGeometryTest, AViewportChangeKeepsARunningAnimationOnItsWay) {
  item_->update(desk(0), 0.1, 100, 50, std::nullopt);
  item_->update(desk(300), 0.1, 100, 50, Animation::easeOut(0.6));
  advance(300);
  ASSERT_TRUE(item_->isAnimating());
  item_->update(desk(300), 0.05, 0, 0, std::nullopt);
  EXPECT_TRUE(item_->isAnimating());
  EXPECT_NE(item_->rects(), placed(desk(300), 0.05, 0, 0));
  advance(400);
  EXPECT_FALSE(item_->isAnimating());
  EXPECT_EQ(item_->rects(), placed(desk(300), 0.05, 0, 0));
}

TEST(AnimationCurves, FollowsTheCurveFromStartToEnd) {
  for (const auto& animation : {Animation::easeInOut(0.6), Animation::easeOut(0.6),
                                Animation{Animation::Curve::displaySize, 0.21}}) {
    EXPECT_NEAR(animationProgress(animation.curve, 0), 0, 1e-9);
    EXPECT_NEAR(animationProgress(animation.curve, 1), 1, 1e-9);
    EXPECT_LT(animationProgress(animation.curve, 0.3), animationProgress(animation.curve, 0.6));
  }
  // Ease-out is ahead of ease-in-out early on.
  EXPECT_GT(animationProgress(Animation::Curve::easeOut, 0.2),
            animationProgress(Animation::Curve::easeInOut, 0.2));
}

TEST(CanvasAppearanceStyle, FollowsTheSchemeAndThePalette) {
  const QColor accent("#ff5a1f");
  for (const bool dark : {true, false}) {
    const EditorPalette palette(dark, accent);
    const auto style = CanvasAppearance::style(palette);
    EXPECT_EQ(style.canvas, palette.quaternarySystemFill());
    EXPECT_EQ(style.sameMacGlow, accent);
    EXPECT_EQ(style.otherMacGlow, dark ? QColor(Qt::white) : QColor(Qt::black));
    EXPECT_EQ(style.sameMacOpacity, dark ? 0.8 : 1.0);
    EXPECT_EQ(style.otherMacOpacity, dark ? 0.32 : 0.84);
    EXPECT_EQ(style.glowBlur, dark ? 4.5 : 5.0);
  }
}

}  // namespace
}  // namespace tw
