#include <algorithm>
#include <cmath>
#include <utility>

#include "geometry/planner.hpp"
#include "observation/edge_axis.hpp"
#include "observation/runtime_crossings.hpp"

namespace tw::WorldLayout {
namespace {

struct RegionContact {
  const Screen* own;
  const Screen* other;
};

// The one display of another Mac that the region's display touches on the
// region's edge, in the geometry's frames; none when there is not exactly one.
std::optional<RegionContact> singleContact(const LiveEdgeRegion& region, const std::string& owner,
                                           const std::vector<Screen>& geometry) {
  if (region.id.device != owner) return std::nullopt;
  const auto own = std::find_if(geometry.begin(), geometry.end(), [&](const Screen& s) {
    return s.device == owner && s.uuid == region.id.display;
  });
  if (own == geometry.end()) return std::nullopt;
  const Screen* found = nullptr;
  for (const auto& s : geometry) {
    if (s.device == owner) continue;
    const auto contact = Planner::contact(own->frame, s.frame);
    if (!contact || contact->first.edge != region.edge) continue;
    if (found != nullptr) return std::nullopt;
    found = &s;
  }
  if (found == nullptr) return std::nullopt;
  return RegionContact{&*own, found};
}

// The shared stretch of the two displays along the edge's axis.
std::pair<double, double> contactInterval(const RegionContact& c, const std::string& edge) {
  const Span own = spanAlong(edge, c.own->frame);
  const Span other = spanAlong(edge, c.other->frame);
  return {std::max(own.start, other.start), std::min(own.end(), other.end())};
}

// Whether the rect, moved into the geometry, runs along the whole contact to
// within 2 points at either end.
bool coversContact(const std::vector<double>& rect, const RegionContact& c, const std::string& edge) {
  const auto [low, high] = contactInterval(c, edge);
  const double shift = spanAlong(edge, c.own->frame).start - spanAlong(edge, c.own->localFrame).start;
  const Span along = rectAlong(edge, rect);
  return low < high && std::abs(along.start + shift - low) <= 2 && std::abs(along.end() + shift - high) <= 2;
}

// The two ends of the contact segment on own's edge, low end first.
std::pair<Point, Point> contactEnds(const RegionContact& c, const std::string& edge) {
  const auto [low, high] = contactInterval(c, edge);
  const Frame& f = c.own->frame;
  if (edge == "left") return {{f.x, low}, {f.x, high}};
  if (edge == "right") return {{f.maxX(), low}, {f.maxX(), high}};
  if (edge == "top") return {{low, f.y}, {high, f.y}};
  return {{low, f.maxY()}, {high, f.maxY()}};
}

bool samePoint(const Point& a, const Point& b) { return std::abs(a.x - b.x) <= 0.01 && std::abs(a.y - b.y) <= 0.01; }

bool segmentsMeet(const std::pair<Point, Point>& a, const std::pair<Point, Point>& b) {
  return samePoint(a.first, b.first) || samePoint(a.first, b.second) || samePoint(a.second, b.first) ||
         samePoint(a.second, b.second);
}

struct Box {
  double minX, minY, maxX, maxY;
};

Box boxOf(const std::vector<double>& rect) { return {rect[0], rect[1], rect[0] + rect[2], rect[1] + rect[3]}; }

bool boxesAgree(const Box& a, const Box& b) {
  return std::abs(a.minX - b.minX) <= 2 && std::abs(a.minY - b.minY) <= 2 && std::abs(a.maxX - b.maxX) <= 2 &&
         std::abs(a.maxY - b.maxY) <= 2;
}

// A thin region on another display of the Mac, on an edge at right angles to
// the wide region's, towards the same neighbour, whose contact meets the wide
// region's contact at the corner and which with the slice fills the wide region.
bool confirmsCorner(const LiveEdgeRegion& wide, const RegionContact& wideContact, const Frame& slice,
                    const LiveEdgeRegion& thin, const std::string& owner, const std::vector<Screen>& geometry) {
  if (thin.id.display == wide.id.display) return false;
  if (isVerticalEdge(thin.edge) == isVerticalEdge(wide.edge)) return false;
  if (!isWellFormedRect(thin.rect)) return false;
  const auto thinContact = singleContact(thin, owner, geometry);
  if (!thinContact || thinContact->other->id() != wideContact.other->id()) return false;
  if (!isThinStrip(thin.edge, thin.rect, edgeLine(thin.edge, thinContact->own->localFrame)) ||
      rectAcross(thin.edge, thin.rect).length > 2) {
    return false;
  }
  if (!coversContact(thin.rect, *thinContact, thin.edge)) return false;
  if (!segmentsMeet(contactEnds(wideContact, wide.edge), contactEnds(*thinContact, thin.edge))) return false;

  const Box t = boxOf(thin.rect);
  const Box joined = {std::min(slice.x, t.minX), std::min(slice.y, t.minY), std::max(slice.maxX(), t.maxX),
                      std::max(slice.maxY(), t.maxY)};
  return boxesAgree(joined, boxOf(wide.rect));
}

}  // namespace

std::optional<Frame> orthogonalRegionSlice(const LiveEdgeRegion& region, const std::vector<LiveEdgeRegion>& regions,
                                           const std::string& owner, const std::vector<Screen>& geometry) {
  if (!isWellFormedRect(region.rect)) return std::nullopt;
  const auto contact = singleContact(region, owner, geometry);
  if (!contact) return std::nullopt;

  // Near and far are the rect's sides across the edge, the ones that can lie
  // on the edge line; the rect is then cut down across the edge.
  const double line = edgeLine(region.edge, contact->own->localFrame);
  const Span across = rectAcross(region.edge, region.rect);
  const bool nearOnLine = std::abs(across.start - line) <= 2;
  const bool farOnLine = std::abs(across.end() - line) <= 2;
  if (nearOnLine && farOnLine) return std::nullopt;  // already a strip
  if (!nearOnLine && !farOnLine) return std::nullopt;
  if (!coversContact(region.rect, *contact, region.edge)) return std::nullopt;

  const auto& r = region.rect;
  const bool vertical = isVerticalEdge(region.edge);
  Frame slice{r[0], r[1], r[2], r[3]};
  if (vertical) {
    slice.width = 1;
    if (!nearOnLine) slice.x = r[0] + r[2] - 1;
  } else {
    slice.height = 1;
    if (!nearOnLine) slice.y = r[1] + r[3] - 1;
  }

  for (const auto& other : regions) {
    if (confirmsCorner(region, *contact, slice, other, owner, geometry)) return slice;
  }
  return std::nullopt;
}

}  // namespace tw::WorldLayout
