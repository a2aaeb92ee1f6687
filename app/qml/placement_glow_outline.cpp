#include "app/qml/placement_glow_outline.hpp"

#include <QImage>
#include <QPainter>
#include <QPainterPathStroker>
#include <QTransform>
#include <algorithm>
#include <cmath>

namespace tw::PlacementGlowOutline {
namespace {

// Edge probes, end matching, merging and corner continuation.
constexpr double kEdgeTolerance = 0.001;
// How far inside a tile a corner probe looks.
constexpr double kCornerProbe = 0.01;
// The quarter-circle cubic's control distance, and its complement.
constexpr double kKappa = 0.5522847498;
constexpr double kKappaRest = 0.4477152502;
constexpr double kKappaBeyond = 1.5522847498;

QPainterPath windingPath() {
  QPainterPath path;
  path.setFillRule(Qt::WindingFill);
  return path;
}

QPainterPath rectPath(const QRectF& rect) {
  QPainterPath path = windingPath();
  path.addRect(rect);
  return path;
}

// The results of boolean operations keep the fill rule Qt gives them: their
// contours are written for it, holes included.
QPainterPath united(const QPainterPath& a, const QPainterPath& b) { return a.united(b); }

Kind tileKind(const Tile& tile) {
  Kind kind = Kind::none;
  for (const auto& run : tile.runs) kind = std::max(kind, run.kind);
  return kind;
}

bool isActive(const Tile& tile) { return tileKind(tile) != Kind::none; }

// The half-open test: a point on a tile's far edge is outside it.
bool containsPoint(const QRectF& rect, QPointF point) {
  return rect.left() <= point.x() && point.x() < rect.right() && rect.top() <= point.y() && point.y() < rect.bottom();
}

struct Side {
  double position;
  double from, to;  // the extent along it
};

Side sideOf(const QRectF& rect, int side) {
  switch (side) {
    case 0: return {rect.top(), rect.left(), rect.right()};
    case 1: return {rect.right(), rect.top(), rect.bottom()};
    case 2: return {rect.bottom(), rect.left(), rect.right()};
    default: return {rect.left(), rect.top(), rect.bottom()};
  }
}

// Whether `other` lies just beyond the side at `c` of a tile.
bool covers(const QRectF& other, int side, double c) {
  switch (side) {
    case 0: return other.top() < c - kEdgeTolerance && c - kEdgeTolerance <= other.bottom();
    case 1: return other.left() <= c + kEdgeTolerance && c + kEdgeTolerance < other.right();
    case 2: return other.top() <= c + kEdgeTolerance && c + kEdgeTolerance < other.bottom();
    default: return other.left() < c - kEdgeTolerance && c - kEdgeTolerance <= other.right();
  }
}

struct Piece {
  double lower, upper;
};

void removeSpan(std::vector<Piece>& pieces, double u0, double u1) {
  std::vector<Piece> kept;
  for (const auto& [p, q] : pieces) {
    if (!(u0 < q && p < u1)) {
      kept.push_back({p, q});
      continue;
    }
    if (p < u0) kept.push_back({p, u0});
    if (std::max(p, u1) < q) kept.push_back({std::max(p, u1), q});
  }
  pieces = std::move(kept);
}

bool anyContains(const std::vector<const Tile*>& tiles, QPointF point) {
  return std::any_of(tiles.begin(), tiles.end(), [&](const Tile* tile) { return containsPoint(tile->rect, point); });
}

// Whether another side's segment has an end where `segment` ends at `t`.
bool continues(const Segment& segment, double t, const Result& result) {
  const QPointF end = segment.point(t);
  for (const auto& other : result.segments) {
    if (other.side == segment.side) continue;
    for (double along : {other.lower, other.upper}) {
      const QPointF delta = other.point(along) - end;
      if (std::hypot(delta.x(), delta.y()) < kEdgeTolerance) return true;
    }
  }
  return false;
}

// Local band coordinates (x from the band's start end, y inward) to canvas
// points for a segment on `side`.
QTransform bandPlacement(const Segment& segment) {
  const double p = segment.position;
  switch (segment.side) {
    case 0: return {1, 0, 0, 1, segment.lower, p};
    case 1: return {0, 1, -1, 0, p, segment.lower};
    case 2: return {-1, 0, 0, -1, segment.upper, p};
    default: return {0, -1, 1, 0, p, segment.upper};
  }
}

QPainterPath band(const Segment& segment, const Result& result, double f, double rMax) {
  const double h = f / 2;
  const double length = segment.upper - segment.lower;
  const double r = std::min(length / 2, rMax);
  const double lowerRadius = continues(segment, segment.lower, result) ? 0 : r;
  const double upperRadius = continues(segment, segment.upper, result) ? 0 : r;
  // Sides 0 and 1 run from their lower end, sides 2 and 3 from their upper end.
  const bool fromLower = segment.side < 2;
  const double rs = fromLower ? lowerRadius : upperRadius;
  const bool fs = fromLower ? segment.extendStart : segment.extendEnd;
  const double re = fromLower ? upperRadius : lowerRadius;
  const bool fe = fromLower ? segment.extendEnd : segment.extendStart;
  // With its flag set a rounded end stays within the segment; without, it
  // reaches past the end by its radius.
  const double ds = fs && rs > 0 ? rs : 0;
  const double de = fe && re > 0 ? re : 0;
  const double x0 = ds - rs;
  const double xe = length - de;

  QPainterPath path = windingPath();
  path.moveTo(x0, h);
  if (rs > 0) {
    path.cubicTo(x0, h * kKappaRest, ds - kKappa * rs, 0, ds, 0);
  } else {
    path.lineTo(ds, 0);
  }
  path.lineTo(xe, 0);
  if (re > 0) {
    path.cubicTo(xe + kKappa * re, 0, xe + re, h * kKappaRest, xe + re, h);
    path.cubicTo(xe + re, h * kKappaBeyond, xe + kKappa * re, f, xe, f);
  } else {
    path.lineTo(xe, f);
  }
  path.lineTo(ds, f);
  if (rs > 0) path.cubicTo(ds - kKappa * rs, f, x0, h * kKappaBeyond, x0, h);
  path.closeSubpath();
  QPainterPath placed = bandPlacement(segment).map(path);
  placed.setFillRule(Qt::WindingFill);
  return placed;
}

QPainterPath area(const Result& result, Kind kind) {
  const auto found = result.areas.find(kind);
  return found == result.areas.end() ? windingPath() : found->second;
}

}  // namespace

std::optional<Kind> kindOf(int rawValue) {
  if (rawValue < 0 || rawValue > 2) return std::nullopt;
  return Kind(rawValue);
}

QPointF Segment::point(double t) const { return side % 2 == 1 ? QPointF(position, t) : QPointF(t, position); }

Result make(const std::vector<Tile>& tiles) {
  Result result;
  result.sourceMask = windingPath();
  for (const auto& tile : tiles) {
    if (tile.rect.width() > 0 && tile.rect.height() > 0) result.tiles.push_back(tile);
  }
  if (result.tiles.empty()) return result;
  for (const auto& tile : result.tiles) {
    result.sourceMask = result.sourceMask.isEmpty() ? rectPath(tile.rect) : united(result.sourceMask, rectPath(tile.rect));
  }
  for (const Kind kind : {Kind::neutral, Kind::sameMac}) {
    QPainterPath path = windingPath();
    for (const auto& tile : result.tiles) {
      if (tileKind(tile) != kind) continue;
      path = path.isEmpty() ? rectPath(tile.rect) : united(path, rectPath(tile.rect));
    }
    result.areas.emplace(kind, path);
  }
  for (int i = 0; i < result.sourceMask.elementCount(); ++i) {
    if (result.sourceMask.elementAt(i).isMoveTo()) ++result.loops;
  }
  result.segments = exposedSegments(result.tiles);
  return result;
}

std::vector<Segment> exposedSegments(const std::vector<Tile>& tiles) {
  std::vector<const Tile*> active;
  for (const auto& tile : tiles) {
    if (isActive(tile)) active.push_back(&tile);
  }
  std::vector<Segment> segments;
  for (const Tile* tile : active) {
    for (const auto& run : tile->runs) {
      if (run.kind == Kind::none || run.side < 0 || run.side > 3) continue;
      if (!std::isfinite(run.lower) || !std::isfinite(run.upper)) continue;
      const auto [c, e0, e1] = sideOf(tile->rect, run.side);
      const double a = std::max(run.lower, e0);
      const double b = std::min(run.upper, e1);
      if (a >= b) continue;
      std::vector<Piece> pieces{{a, b}};
      for (const Tile* other : active) {
        if (other == tile || !covers(other->rect, run.side, c)) continue;
        const bool even = run.side % 2 == 0;
        removeSpan(pieces, even ? other->rect.left() : other->rect.top(),
                   even ? other->rect.right() : other->rect.bottom());
      }
      // The corner probes look just inside this tile's side, past each end.
      const bool even = run.side % 2 == 0;
      const double d = run.side == 0 || run.side == 3 ? kCornerProbe : -kCornerProbe;
      const auto probe = [&](double along) { return even ? QPointF(along, c + d) : QPointF(c + d, along); };
      for (const auto& [p, q] : pieces) {
        Segment segment{run.side, c, p, q, false, false};
        segment.extendStart = std::abs(p - e0) < kEdgeTolerance && !anyContains(active, probe(p - kCornerProbe));
        segment.extendEnd = std::abs(q - e1) < kEdgeTolerance && !anyContains(active, probe(q + kCornerProbe));
        segments.push_back(segment);
      }
    }
  }
  std::stable_sort(segments.begin(), segments.end(), [](const Segment& a, const Segment& b) {
    if (a.side != b.side) return a.side < b.side;
    if (a.position != b.position) return a.position < b.position;
    return a.lower < b.lower;
  });
  std::vector<Segment> merged;
  for (const auto& segment : segments) {
    if (!merged.empty()) {
      Segment& last = merged.back();
      if (last.side == segment.side && std::abs(last.position - segment.position) < kEdgeTolerance &&
          segment.lower - kEdgeTolerance <= last.upper) {
        if (segment.upper > last.upper) {
          last.extendEnd = segment.extendEnd;
        } else if (segment.upper == last.upper) {
          last.extendEnd = last.extendEnd || segment.extendEnd;
        }
        last.upper = std::max(last.upper, segment.upper);
        continue;
      }
    }
    merged.push_back(segment);
  }
  return merged;
}

QPainterPath lightShape(const Result& result, double blur) {
  const double f = std::max(6 * blur, 1.0);
  const double rMax = std::max(2 * blur, 1.0);
  const QPainterPath glowing = united(area(result, Kind::neutral), area(result, Kind::sameMac));
  QPainterPathStroker stroker;
  stroker.setWidth(2 * f);
  stroker.setCapStyle(Qt::RoundCap);
  stroker.setJoinStyle(Qt::RoundJoin);
  stroker.setMiterLimit(1);
  QPainterPath rim = stroker.createStroke(glowing);
  rim.setFillRule(Qt::WindingFill);
  QPainterPath shape = glowing.subtracted(rim);
  for (const auto& segment : result.segments) shape = united(shape, band(segment, result, f, rMax));
  return shape;
}

void gaussianBlur(QImage& image, double sigma) {
  if (!(sigma > 0) || image.isNull()) return;
  const int radius = int(std::ceil(3 * sigma));
  std::vector<float> kernel(2 * radius + 1);
  float sum = 0;
  for (int i = -radius; i <= radius; ++i) sum += kernel[i + radius] = float(std::exp(-0.5 * i * i / (sigma * sigma)));
  for (float& weight : kernel) weight /= sum;

  const int width = image.width(), height = image.height();
  std::vector<float> channels(size_t(width) * height * 4), pass(channels.size());
  for (int y = 0; y < height; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < width; ++x) {
      float* out = &channels[(size_t(y) * width + x) * 4];
      out[0] = float(qAlpha(line[x]));
      out[1] = float(qRed(line[x]));
      out[2] = float(qGreen(line[x]));
      out[3] = float(qBlue(line[x]));
    }
  }
  // One direction at a time; samples beyond the image count as transparent,
  // so each sum takes only the kernel's taps that fall inside the image, in
  // the kernel's order. The loops run tap by tap over whole rows, as the
  // memory lies, which adds every sum's taps in that same order.
  const size_t stride = size_t(width) * 4;
  const auto blurRows = [&](const std::vector<float>& from, std::vector<float>& to) {
    for (int y = 0; y < height; ++y) {
      const float* row = &from[size_t(y) * stride];
      float* out = &to[size_t(y) * stride];
      std::fill(out, out + stride, 0.0f);
      for (int k = -radius; k <= radius; ++k) {
        const float weight = kernel[k + radius];
        const ptrdiff_t shift = ptrdiff_t(k) * 4;
        const size_t first = size_t(std::max(0, -k)) * 4, end = size_t(std::max(0, std::min(width, width - k))) * 4;
        for (size_t i = first; i < end; ++i) out[i] += weight * row[ptrdiff_t(i) + shift];
      }
    }
  };
  const auto blurColumns = [&](const std::vector<float>& from, std::vector<float>& to) {
    for (int y = 0; y < height; ++y) {
      float* out = &to[size_t(y) * stride];
      std::fill(out, out + stride, 0.0f);
      const int first = std::max(-radius, -y), last = std::min(radius, height - 1 - y);
      for (int k = first; k <= last; ++k) {
        const float* in = &from[size_t(y + k) * stride];
        const float weight = kernel[k + radius];
        for (size_t i = 0; i < stride; ++i) out[i] += weight * in[i];
      }
    }
  };
  blurRows(channels, pass);
  blurColumns(pass, channels);
  const auto level = [](float value) { return std::clamp(int(std::lround(value)), 0, 255); };
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const float* in = &channels[(size_t(y) * width + x) * 4];
      const int alpha = level(in[0]);
      // Premultiplied: no colour above its alpha.
      line[x] = qRgba(std::min(level(in[1]), alpha), std::min(level(in[2]), alpha), std::min(level(in[3]), alpha), alpha);
    }
  }
}

void draw(const Result& result, QPainter& painter, const QRectF& canvas, QColor sameMac, QColor neutral,
          double sameOpacity, double neutralOpacity, double blurRadius) {
  if (result.areas.empty()) return;
  // The blur spreads three radii past what is filled: the picture has room
  // for it, so the blur reads nothing outside it.
  const double margin = std::ceil(3 * std::max(blurRadius, 0.0));
  const QRectF extent = result.sourceMask.boundingRect().intersected(canvas).adjusted(-margin, -margin, margin, margin);
  if (extent.isEmpty()) return;
  const QRect pixels = extent.toAlignedRect();
  QImage image(pixels.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter layer(&image);
    layer.translate(-pixels.topLeft());
    layer.setRenderHint(QPainter::Antialiasing, false);
    layer.setCompositionMode(QPainter::CompositionMode_Source);
    layer.setClipPath(result.sourceMask);
    layer.setClipPath(lightShape(result, blurRadius), Qt::IntersectClip);
    const auto fill = [&](Kind kind, QColor colour, double opacity) {
      const auto found = result.areas.find(kind);
      if (found == result.areas.end()) return;
      colour.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
      layer.fillPath(found->second, colour);
    };
    fill(Kind::neutral, neutral, neutralOpacity);
    fill(Kind::sameMac, sameMac, sameOpacity);
  }
  gaussianBlur(image, blurRadius);
  painter.drawImage(pixels.topLeft(), image);
}

}  // namespace tw::PlacementGlowOutline
