#include "controller/canvas/canvas_viewport.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "controller/canvas/display_size_animation.hpp"
#include "controller/model/testing_model.hpp"

namespace tw::testing {
namespace {

Screen viewportTile(const std::string& device, const std::string& uuid, Frame frame, bool primary = false) {
  Screen screen;
  screen.device = device;
  screen.uuid = uuid;
  screen.physicalID = "phys-" + uuid;
  screen.frame = frame;
  screen.localFrame = Frame{0, 0, frame.width, frame.height};
  screen.primary = primary;
  return screen;
}

const Size kCanvas{1000, 800};
const Frame kBounds{-400, -400, 2720, 1880};

TEST(CanvasViewport, FramesTheBoundsInTheMiddleOfTheCanvas) {
  const CanvasViewport viewport(kCanvas, kBounds, 1);
  EXPECT_NEAR(viewport.scale, 0.3441176470, 1e-9);
  EXPECT_NEAR(viewport.offsetX, 169.6470588, 1e-6);
  EXPECT_NEAR(viewport.offsetY, 214.1764705, 1e-6);
  EXPECT_NEAR(viewport.world.x, -492.9914529, 1e-6);
  EXPECT_NEAR(viewport.world.y, -622.3931623, 1e-6);
  EXPECT_NEAR(viewport.world.width, 2905.9829059, 1e-6);
  EXPECT_NEAR(viewport.world.height, 2324.7863247, 1e-6);
  EXPECT_DOUBLE_EQ(CanvasViewport(kCanvas, kBounds, 2).scale, 2 * viewport.scale);

  // Canvases smaller than their margins, and a canvas without usable width
  // framing bounds without width (0 ÷ 0), keep the smallest scale.
  EXPECT_EQ(CanvasViewport(Size{40, 60}, kBounds, 1).scale, 0.001);
  EXPECT_EQ(CanvasViewport(Size{0, 0}, kBounds, 1).scale, 0.001);
  const CanvasViewport flat(Size{64, 800}, Frame{0, 0, 0, 0}, 1);
  EXPECT_EQ(flat.scale, 0.001);
  EXPECT_TRUE(std::isfinite(flat.world.x));
}

TEST(CanvasViewport, HidesAGroupBeyondTheEdgeAwayFromWhereItJoins) {
  const CanvasViewport viewport(kCanvas, kBounds, 1);
  const auto anchor = viewportTile("mac-b", "B1", Frame{-1000, 0, 1000, 800}, true);
  const auto follower = viewportTile("mac-b", "B2", Frame{-1000, 800, 1000, 800});
  const auto beside = viewportTile("mac-a", "A1", Frame{0, 0, 1920, 1080});

  const auto hidden = viewport.hiddenAtEdge({follower, anchor}, {beside}, "mac-a");
  ASSERT_EQ(hidden.size(), 2u);
  EXPECT_EQ(hidden[0].uuid, "B2");
  const double rightTileEdge = viewport.offsetX + viewport.scale * hidden[1].frame.maxX();
  EXPECT_NEAR(rightTileEdge, -3, 1e-9);
  EXPECT_EQ(hidden[0].frame.x, hidden[1].frame.x);
  EXPECT_EQ(hidden[0].frame.y, 800);
  EXPECT_EQ(hidden[0].localFrame, follower.localFrame);
  EXPECT_TRUE(viewport.hiddenAtEdge({}, {beside}, "mac-a").empty());
}

TEST(CanvasViewport, TinyTilesAreMeasuredAtTheirDrawnSize) {
  // 1000 × 1000 usable points framing 10000 desk points: scale 0.1.
  const CanvasViewport viewport(Size{1064, 1074}, Frame{0, 0, 10000, 10000}, 1);
  ASSERT_DOUBLE_EQ(viewport.scale, 0.1);
  const auto hidden = viewport.hiddenAtEdge({viewportTile("mac-b", "B", Frame{0, 0, 10, 10})}, {}, std::nullopt);
  // Left of the centre of the visible area: out on the left, measured as 240 wide.
  EXPECT_NEAR(hidden[0].frame.x, viewport.world.x - 125 - 30, 1e-9);
}

TEST(CanvasViewport, ThisMacsTouchingScreenWinsOverALongerEdgeOfAnotherMac) {
  const CanvasViewport viewport(kCanvas, kBounds, 1);
  const auto arriving = viewportTile("mac-c", "C", Frame{0, 0, 1000, 1000});
  const auto local = viewportTile("mac-a", "A", Frame{1000, 0, 500, 300});
  const auto other = viewportTile("mac-b", "B", Frame{-1000, 0, 1000, 1000});
  // This Mac's screen touches the right edge: the group waits on the left.
  EXPECT_LT(viewport.hiddenAtEdge({arriving}, {other, local}, "mac-a")[0].frame.x, viewport.world.x);
  // Without knowing this Mac the longer edge, on the left, wins.
  EXPECT_GT(viewport.hiddenAtEdge({arriving}, {other, local}, std::nullopt)[0].frame.x, viewport.world.maxX());
}

TEST(DisplaySizeAnimation, EasesOutOverTheSlidersTime) {
  const DisplaySizeAnimation curve;
  EXPECT_EQ(curve.animate(1, 0), 0.0);
  EXPECT_NEAR(*curve.animate(1, 0.0525), 0.52596, 1e-5);
  EXPECT_NEAR(*curve.animate(10, 0.105), 8.7046, 1e-4);
  EXPECT_FALSE(curve.animate(1, 0.21));
  EXPECT_FALSE(curve.animate(1, 5));
  EXPECT_TRUE(curve.shouldMerge());
  EXPECT_EQ(DisplaySizeAnimation::animation(), AnimationHint::animated(Animation{Animation::Curve::displaySize, 0.21}));
}

TEST_F(ModelTest, FittingFramesTheDraftWithAMarginAndResetsTheZoom) {
  EXPECT_EQ(QuorvaneModel::fittedBounds({viewportTile("a", "1", Frame{100, 50, 1440, 900}),
                                         viewportTile("a", "2", Frame{1540, 0, 2560, 1440})}),
            (Frame{-300, -400, 4800, 2240}));
  EXPECT_EQ(QuorvaneModel::fittedBounds({viewportTile("a", "1", Frame{0, 0, 1920, 1080})}),
            (Frame{-400, -400, 2720, 1880}));

  auto& model = make();
  model.zoom = 2.5;
  model.fit();
  EXPECT_EQ(model.zoom.get(), 2.5);
  EXPECT_EQ(model.canvasBounds.get(), (Frame{-300, -300, 5000, 3000}));
  model.screens = std::vector<Screen>{viewportTile("a", "1", Frame{0, 0, 1920, 1080})};
  model.fit();
  EXPECT_EQ(model.zoom.get(), 1.0);
  EXPECT_EQ(model.canvasBounds.get(), (Frame{-400, -400, 2720, 1880}));
}

}  // namespace
}  // namespace tw::testing
