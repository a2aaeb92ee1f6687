#include "geometry/physical_configuration.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "geometry/planner.hpp"

namespace tw::PhysicalConfiguration {
namespace {

constexpr double kSeparation = 1e-6;

// Disjoint sets over the indexes of the screen list.
class IndexSets {
 public:
  explicit IndexSets(size_t count) : parent_(count) { std::iota(parent_.begin(), parent_.end(), size_t{0}); }
  size_t find(size_t i) {
    while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
    return i;
  }
  void join(size_t a, size_t b) { parent_[find(a)] = find(b); }
  bool together(size_t a, size_t b) { return find(a) == find(b); }

 private:
  std::vector<size_t> parent_;
};

bool soundFrame(const Frame& f) {
  for (double v : {f.x, f.y, f.width, f.height, f.maxX(), f.maxY()}) {
    if (!std::isfinite(v)) return false;
  }
  return f.width > 0 && f.height > 0;
}

double cross(const Point& o, const Point& a, const Point& p) {
  return (a.x - o.x) * (p.y - o.y) - (a.y - o.y) * (p.x - o.x);
}

std::vector<Point> halfHull(const std::vector<Point>& points) {
  std::vector<Point> chain;
  for (const auto& p : points) {
    while (chain.size() >= 2 && cross(chain[chain.size() - 2], chain.back(), p) <= 0) chain.pop_back();
    chain.push_back(p);
  }
  if (!chain.empty()) chain.pop_back();
  return chain;
}

// The convex hull of the two frames' corners: the corridor between them.
std::vector<Point> physicalCorridor(const Frame& a, const Frame& b) {
  std::vector<Point> points = {{a.x, a.y}, {a.maxX(), a.y}, {a.maxX(), a.maxY()}, {a.x, a.maxY()},
                               {b.x, b.y}, {b.maxX(), b.y}, {b.maxX(), b.maxY()}, {b.x, b.maxY()}};
  std::sort(points.begin(), points.end(), [](const Point& p, const Point& q) {
    return p.x < q.x || (p.x == q.x && p.y < q.y);
  });
  std::vector<Point> hull = halfHull(points);
  std::reverse(points.begin(), points.end());
  const std::vector<Point> upper = halfHull(points);
  hull.insert(hull.end(), upper.begin(), upper.end());
  return hull;
}

// Overlap of more than the separation threshold on every axis of the
// rectangle and of the corridor's edges.
bool overlapsCorridor(const std::vector<Point>& rectangle, const std::vector<Point>& corridor) {
  std::vector<Point> axes = {{1, 0}, {0, 1}};
  for (size_t j = 0; j < corridor.size(); ++j) {
    const Point& from = corridor[j];
    const Point& to = corridor[(j + 1) % corridor.size()];
    const double dx = to.x - from.x;
    const double dy = to.y - from.y;
    const double length = std::hypot(dx, dy);
    if (length > 0) axes.push_back({-dy / length, dx / length});
  }
  auto range = [](const std::vector<Point>& points, const Point& axis) {
    double lo = INFINITY;
    double hi = -INFINITY;
    for (const auto& p : points) {
      const double v = axis.x * p.x + axis.y * p.y;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    return std::make_pair(lo, hi);
  };
  for (const auto& axis : axes) {
    const auto [cLo, cHi] = range(corridor, axis);
    const auto [rLo, rHi] = range(rectangle, axis);
    if (!(std::min(cHi, rHi) - std::max(rLo, cLo) > kSeparation)) return false;
  }
  return true;
}

// K's stretch along one axis, clipped to the gap between A and B on it when
// they have one there.
std::pair<double, double> clippedToGap(double aStart, double aEnd, double bStart, double bEnd, double kStart,
                                       double kEnd) {
  if (aEnd < bStart) return {std::max(kStart, aEnd), std::min(bStart, kEnd)};
  if (bEnd < aStart) return {std::max(kStart, bEnd), std::min(aStart, kEnd)};
  return {kStart, kEnd};
}

bool blocksCorridor(const Frame& a, const Frame& b, const Frame& k, const std::vector<Point>& corridor) {
  const auto [left, right] = clippedToGap(a.x, a.maxX(), b.x, b.maxX(), k.x, k.maxX());
  const auto [top, bottom] = clippedToGap(a.y, a.maxY(), b.y, b.maxY(), k.y, k.maxY());
  if (!(right - left > kSeparation) || !(bottom - top > kSeparation) || corridor.size() <= 2) return false;
  return overlapsCorridor({{left, top}, {right, top}, {right, bottom}, {left, bottom}}, corridor);
}

}  // namespace

bool requiresBridge(const std::vector<Screen>& screens) {
  if (screens.size() <= 2) return false;
  if (!std::all_of(screens.begin(), screens.end(), [](const Screen& s) { return soundFrame(s.frame); })) return false;

  const size_t count = screens.size();
  IndexSets touching(count);
  IndexSets ownMac(count);
  for (size_t m = 0; m < count; ++m) {
    for (size_t i = m + 1; i < count; ++i) {
      if (!Planner::contact(screens[m].frame, screens[i].frame)) continue;
      touching.join(i, m);
      if (screens[i].device == screens[m].device) ownMac.join(i, m);
    }
  }
  for (size_t f = 0; f < count; ++f) {
    for (size_t i = f + 1; i < count; ++i) {
      if (screens[f].device != screens[i].device || ownMac.together(f, i)) continue;
      if (touching.together(f, i)) return true;  // joined only through other Macs' screens
      const Frame& a = screens[f].frame;
      const Frame& b = screens[i].frame;
      const auto corridor = physicalCorridor(a, b);
      for (const auto& k : screens) {
        if (k.device != screens[f].device && blocksCorridor(a, b, k.frame, corridor)) return true;
      }
    }
  }
  return false;
}

}  // namespace tw::PhysicalConfiguration
