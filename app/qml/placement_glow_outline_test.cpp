#include "app/qml/placement_glow_outline.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cmath>
#include <limits>

namespace tw {
namespace {

using namespace PlacementGlowOutline;
using GlowRun = PlacementGlowOutline::Run;

std::vector<GlowRun> everySide(const QRectF& rect, Kind kind = Kind::neutral) {
  return {{0, rect.left(), rect.right(), kind},
          {1, rect.top(), rect.bottom(), kind},
          {2, rect.left(), rect.right(), kind},
          {3, rect.top(), rect.bottom(), kind}};
}

Tile tile(const QRectF& rect, std::vector<GlowRun> runs) { return {rect, std::move(runs)}; }
Tile glowing(const QRectF& rect) { return {rect, everySide(rect)}; }

// The area a path covers, from its flattened contours; for a path whose
// contours do not overlap, an upper bound otherwise.
double coveredArea(const QPainterPath& path) {
  double total = 0;
  for (const QPolygonF& polygon : path.toSubpathPolygons()) {
    double twice = 0;
    for (int i = 0; i < polygon.size(); ++i) {
      const QPointF a = polygon[i], b = polygon[(i + 1) % polygon.size()];
      twice += a.x() * b.y() - b.x() * a.y();
    }
    total += std::abs(twice) / 2;
  }
  return total;
}

TEST(PlacementGlowOutlineSegments, ExposeWhatNoOtherGlowingTileLiesBeyond) {
  const QRectF left(0, 0, 100, 60), right(100, 0, 100, 60);
  // Touching along a full edge: no segment there; top and bottom merge.
  EXPECT_EQ(exposedSegments({glowing(left), glowing(right)}),
            (std::vector<Segment>{{0, 0, 0, 200, true, true},
                                  {1, 200, 0, 60, true, true},
                                  {2, 60, 0, 200, true, true},
                                  {3, 0, 0, 60, true, true}}));
  // The merged top keeps the left tile's start and takes the right tile's end.
  auto shortRight = glowing(right);
  shortRight.runs[0].upper = 150;
  EXPECT_EQ(exposedSegments({glowing(left), shortRight}).front(), (Segment{0, 0, 0, 150, true, false}));

  // Touching only at a corner: the whole bottom side stays, and it ends free.
  const auto corner = exposedSegments({tile(left, {{2, 0, 100, Kind::sameMac}}), glowing({100, 60, 100, 60})});
  const auto bottom = std::find_if(corner.begin(), corner.end(), [](const Segment& s) { return s.side == 2; });
  ASSERT_NE(bottom, corner.end());
  EXPECT_EQ(*bottom, (Segment{2, 60, 0, 100, true, true}));

  // A neighbour beside part of a side leaves the pieces on either side of it.
  const QRectF big(0, 0, 100, 100);
  EXPECT_EQ(exposedSegments({tile(big, {{1, 0, 100, Kind::neutral}}), tile({100, 20, 50, 30}, {{0, 100, 150, Kind::neutral}})}),
            (std::vector<Segment>{{0, 20, 100, 150, false, true}, {1, 100, 0, 20, true, false}, {1, 100, 50, 100, false, true}}));

  // A tile without glowing runs covers nothing.
  EXPECT_EQ(exposedSegments({tile(left, {{1, 0, 60, Kind::neutral}}), tile(right, {{3, 0, 60, Kind::none}})}),
            (std::vector<Segment>{{1, 100, 0, 60, true, true}}));
}

TEST(PlacementGlowOutlineSegments, ClipOrDropRunsOffTheirSide) {
  const QRectF rect(0, 0, 100, 60);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(exposedSegments({tile(rect, {{0, -50, 500, Kind::neutral}})}),
            (std::vector<Segment>{{0, 0, 0, 100, true, true}}));
  for (const GlowRun run : {GlowRun{0, 200, 300, Kind::neutral}, GlowRun{0, 40, 40, Kind::neutral}, GlowRun{4, 0, 100, Kind::neutral},
                        GlowRun{-1, 0, 100, Kind::neutral}, GlowRun{0, nan, 50, Kind::neutral}, GlowRun{0, 0, inf, Kind::neutral},
                        GlowRun{0, 0, 100, Kind::none}}) {
    EXPECT_TRUE(exposedSegments({tile(rect, {run})}).empty()) << run.side << " " << run.lower << " " << run.upper;
  }
  EXPECT_EQ(kindOf(2), Kind::sameMac);
  EXPECT_FALSE(kindOf(3));
  EXPECT_FALSE(kindOf(-1));
}

TEST(PlacementGlowOutlineMake, UnitesTheTilesThatTakePart) {
  for (const auto& tiles : {std::vector<Tile>{}, {glowing({0, 0, 0, 50}), glowing({0, 0, 50, 0})}}) {
    const Result result = make(tiles);
    EXPECT_TRUE(result.areas.empty());
    EXPECT_TRUE(result.sourceMask.isEmpty());
    EXPECT_EQ(result.loops, 0);
    EXPECT_TRUE(result.tiles.empty());
  }
  // A tile with only `none` runs is in the mask, in no area.
  const Result quiet = make({tile({0, 0, 100, 60}, {{0, 0, 100, Kind::none}})});
  EXPECT_EQ(quiet.loops, 1);
  EXPECT_TRUE(quiet.sourceMask.contains(QPointF(50, 30)));
  ASSERT_EQ(quiet.areas.size(), 2u);
  EXPECT_TRUE(quiet.areas.at(Kind::neutral).isEmpty());
  EXPECT_TRUE(quiet.areas.at(Kind::sameMac).isEmpty());
  EXPECT_TRUE(quiet.segments.empty());

  // Overlapping tiles unite without a hole; apart ones make two loops.
  const Result overlapping = make({glowing({0, 0, 100, 60}), tile({50, 30, 100, 60}, everySide({50, 30, 100, 60}, Kind::sameMac))});
  EXPECT_EQ(overlapping.loops, 1);
  EXPECT_TRUE(overlapping.sourceMask.contains(QPointF(75, 45)));
  EXPECT_TRUE(overlapping.areas.at(Kind::neutral).contains(QPointF(25, 15)));
  EXPECT_FALSE(overlapping.areas.at(Kind::neutral).contains(QPointF(125, 75)));
  EXPECT_TRUE(overlapping.areas.at(Kind::sameMac).contains(QPointF(125, 75)));
  EXPECT_EQ(make({glowing({0, 0, 100, 60}), glowing({300, 0, 100, 60})}).loops, 2);
}

TEST(PlacementGlowOutlineLightShape, OneWholeTileLightsAllOfIt) {
  const QRectF rect(10, 10, 120, 80);
  const Result result = make({glowing(rect)});
  ASSERT_EQ(result.segments.size(), 4u);
  const QPainterPath shape = lightShape(result, 4.5);
  QPainterPath whole;
  whole.addRect(rect);
  EXPECT_LT(coveredArea(whole.subtracted(shape)) + coveredArea(shape.subtracted(whole)), 0.5);
}

TEST(PlacementGlowOutlineLightShape, BandsReachTheEdgeOnlyAlongTheSegments) {
  // Blur 0: bands one point thick and ends of radius 1.
  const Result middle = make({tile({0, 0, 120, 80}, {{0, 40, 80, Kind::neutral}})});
  const QPainterPath thin = lightShape(middle, 0);
  EXPECT_TRUE(thin.contains(QPointF(60, 0.5)));
  EXPECT_FALSE(thin.contains(QPointF(20, 0.5)));
  EXPECT_TRUE(thin.contains(QPointF(1.5, 40)));
  EXPECT_FALSE(thin.contains(QPointF(0.5, 40)));
  EXPECT_TRUE(thin.contains(QPointF(39.3, 0.5)));  // the round end reaches past the segment
  EXPECT_FALSE(thin.contains(QPointF(38.7, 0.5)));

  // A segment 10 long under blur 4.5 (rMax 9) ends in radii of 5.
  const Result shortSegment = make({tile({0, 0, 200, 100}, {{0, 50, 60, Kind::neutral}})});
  const QPainterPath rounded = lightShape(shortSegment, 4.5);
  EXPECT_TRUE(rounded.contains(QPointF(45.3, 13.5)));
  EXPECT_FALSE(rounded.contains(QPointF(44.7, 13.5)));

  // The top's end meets the right side's segment: square there, round
  // (within the segment, since it ends free at the corner) at the other end.
  const QRectF rect(0, 0, 200, 100);
  const Result corner = make({tile(rect, {{0, 0, 200, Kind::neutral}, {1, 0, 100, Kind::neutral}})});
  const QPainterPath shape = lightShape(corner, 4.5);
  EXPECT_TRUE(shape.contains(QPointF(199.5, 0.5)));
  EXPECT_FALSE(shape.contains(QPointF(0.5, 0.5)));
  EXPECT_TRUE(shape.contains(QPointF(10, 0.5)));
}

TEST(PlacementGlowOutlineBlur, SpreadsEvenlyAndKeepsTheImagePremultiplied) {
  QImage image(41, 41, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  image.setPixel(20, 20, qRgba(200, 0, 100, 255));
  gaussianBlur(image, 2);
  int alpha = 0;
  for (int y = 0; y < 41; ++y) {
    for (int x = 0; x < 41; ++x) {
      const QRgb pixel = image.pixel(x, y);
      alpha += qAlpha(pixel);
      EXPECT_LE(qRed(pixel), qAlpha(pixel));
    }
  }
  EXPECT_NEAR(alpha, 255, 25);  // rounding of many faint pixels
  EXPECT_NEAR(qAlpha(image.pixel(17, 20)), qAlpha(image.pixel(23, 20)), 1);
  EXPECT_NEAR(qAlpha(image.pixel(20, 17)), qAlpha(image.pixel(17, 20)), 1);
  EXPECT_GT(qAlpha(image.pixel(17, 20)), 0);
  EXPECT_GT(qAlpha(image.pixel(20, 20)), qAlpha(image.pixel(21, 20)));
  EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
}

}  // namespace
}  // namespace tw
