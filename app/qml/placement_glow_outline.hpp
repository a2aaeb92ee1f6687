#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <map>
#include <optional>
#include <vector>

class QImage;
class QPainter;

namespace tw {

// The geometry of the placement glow around the canvas's tiles: the union of
// the tiles, one area per colour kind, the stretches of the outline that
// glow with nothing beyond them, and the light shape that is filled and
// blurred. Canvas points, y downward. Pure functions of values; every path
// they make uses the non-zero winding rule (a new path is odd-even, under
// which overlapping rectangles leave holes), and the results of unions and
// subtractions keep the rule their contours are written for.
//
// Tile sides: 0 top (minY), 1 right (maxX), 2 bottom (maxY), 3 left (minX);
// even sides run along x, odd sides along y.
namespace PlacementGlowOutline {

// Ordered by raw value: a tile's kind is the highest of its runs.
enum class Kind : int { none = 0, neutral = 1, sameMac = 2 };

// The kind of a raw value; none outside 0...2.
std::optional<Kind> kindOf(int rawValue);

// One glowing stretch of a tile side, along the side's coordinate.
struct Run {
  int side = 0;
  double lower = 0;
  double upper = 0;
  Kind kind = Kind::none;

  friend bool operator==(const Run&, const Run&) = default;
};

struct Tile {
  QRectF rect;
  std::vector<Run> runs;

  friend bool operator==(const Tile&, const Tile&) = default;
};

// One exposed stretch of the outline. An `extend` flag says that the
// stretch reaches its tile's corner there and nothing goes on past it.
struct Segment {
  int side = 0;
  double position = 0;  // the side's fixed coordinate
  double lower = 0;
  double upper = 0;  // always above `lower`
  bool extendStart = false;
  bool extendEnd = false;

  // The point of the segment's line at `t` along it.
  QPointF point(double t) const;

  friend bool operator==(const Segment&, const Segment&) = default;
};

struct Result {
  // Both kinds that glow are keys as soon as one tile takes part.
  std::map<Kind, QPainterPath> areas;
  QPainterPath sourceMask;  // the union of every tile that takes part
  int loops = 0;            // closed contours of `sourceMask`, holes included
  std::vector<Tile> tiles;  // those with a positive width and height
  std::vector<Segment> segments;
};

Result make(const std::vector<Tile>& tiles);

// The exposed stretches of the active tiles (those with a run that glows),
// sorted by side, position and start, with touching ones merged.
std::vector<Segment> exposedSegments(const std::vector<Tile>& tiles);

// The glowing tiles pulled in by six blur radii, with bands reaching out to
// the edge along every exposed stretch.
QPainterPath lightShape(const Result& result, double blur);

// Fills the light shape inside the tiles with the kind colours at their
// opacities and blurs it by `blur` (a Gaussian of that standard deviation),
// over the part of `canvas` where it shows.
void draw(const Result& result, QPainter& painter, const QRectF& canvas, QColor sameMac, QColor neutral,
          double sameOpacity, double neutralOpacity, double blur);

// A Gaussian blur of `sigma` over a premultiplied ARGB image, in place,
// reading nothing outside it.
void gaussianBlur(QImage& image, double sigma);

}  // namespace PlacementGlowOutline

}  // namespace tw
