#include "routing/geometry/routing_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>

#include "base/text_order.hpp"

namespace tw::RoutingGeometry {
namespace {

constexpr char kNoDisplays[] = "이동할 화면이 없습니다.";
constexpr char kDuplicateID[] = "화면 식별자가 중복되어 있습니다.";
constexpr char kBadCoordinates[] = "화면 좌표가 올바르지 않습니다.";
constexpr char kOverlap[] = "화면이 겹쳐 있어 포인터 경로를 정할 수 없습니다.";

// Where a movement crosses an edge, as a fraction of the movement.
struct Hit {
  double time;
  RoutingEdge edge;
};

struct TargetHit {
  const RoutingDisplay* display;
  double time;
  RoutingEdge edge;
};

// A frame one point wide is no display.
bool valid(const Frame& frame) {
  return frame.width > 1 && frame.height > 1 && std::isfinite(frame.x) && std::isfinite(frame.y) &&
         std::isfinite(frame.width) && std::isfinite(frame.height) && std::isfinite(frame.maxX()) &&
         std::isfinite(frame.maxY());
}

// Frames that only touch, or cross by epsilon or less, do not overlap.
bool overlap(const Frame& a, const Frame& b) {
  return std::min(a.maxX(), b.maxX()) - std::max(a.x, b.x) > epsilon &&
         std::min(a.maxY(), b.maxY()) - std::max(a.y, b.y) > epsilon;
}

// Where a movement from `p` by `d` leaves `f`. At a corner, where both edges
// are crossed at the same time within epsilon, the left or right edge wins.
std::optional<Hit> exitHit(Point p, Point d, const Frame& f) {
  Hit candidates[2];
  int count = 0;
  if (d.x > epsilon) {
    candidates[count++] = {(f.maxX() - p.x) / d.x, RoutingEdge::right};
  } else if (d.x < -epsilon) {
    candidates[count++] = {(f.x - p.x) / d.x, RoutingEdge::left};
  }
  if (d.y > epsilon) {
    candidates[count++] = {(f.maxY() - p.y) / d.y, RoutingEdge::bottom};
  } else if (d.y < -epsilon) {
    candidates[count++] = {(f.y - p.y) / d.y, RoutingEdge::top};
  }
  std::optional<Hit> best;
  for (int i = 0; i < count; ++i) {
    const Hit& hit = candidates[i];
    if (hit.time < -epsilon || hit.time > 1.000001) continue;
    if (!best || hit.time < best->time - epsilon) best = hit;
  }
  return best;
}

// The ray parameter at which the ray `p` + t × `d` (t unbounded above) enters
// `r`, with the edge it enters through; nothing when it misses. An entry
// through a corner counts as one through the left or right edge.
std::optional<Hit> entryHit(Point p, Point d, const Frame& r) {
  double entry = -std::numeric_limits<double>::infinity();
  double exit = std::numeric_limits<double>::infinity();
  RoutingEdge edge = RoutingEdge::left;
  if (std::abs(d.x) <= epsilon) {
    if (!(r.x + epsilon < p.x && p.x < r.maxX() - epsilon)) return std::nullopt;
  } else {
    const double t1 = (r.x - p.x) / d.x;
    const double t2 = (r.maxX() - p.x) / d.x;
    if (std::min(t1, t2) > entry + epsilon) {
      entry = std::min(t1, t2);
      edge = d.x > 0 ? RoutingEdge::left : RoutingEdge::right;
    }
    exit = std::min(exit, std::max(t1, t2));
  }
  if (std::abs(d.y) <= epsilon) {
    if (!(r.y + epsilon < p.y && p.y < r.maxY() - epsilon)) return std::nullopt;
  } else {
    const double t1 = (r.y - p.y) / d.y;
    const double t2 = (r.maxY() - p.y) / d.y;
    if (std::min(t1, t2) > entry + epsilon) {
      entry = std::min(t1, t2);
      edge = d.y > 0 ? RoutingEdge::top : RoutingEdge::bottom;
    }
    exit = std::min(exit, std::max(t1, t2));
  }
  if (!std::isfinite(entry)) return std::nullopt;
  const bool startsInside = entry <= 0 && exit > epsilon && entry >= -epsilon;
  const bool entersAhead = entry > 0 && entry + epsilon < exit;
  if (!startsInside && !entersAhead) return std::nullopt;
  return Hit{std::max(entry, 0.0), edge};
}

}  // namespace

Expected<void, QuorvaneError> validate(const std::vector<RoutingDisplay>& displays) {
  if (displays.empty()) return Unexpected{QuorvaneError(kNoDisplays)};
  std::set<std::string> ids;
  for (const RoutingDisplay& display : displays) ids.insert(display.id);
  if (ids.size() < displays.size()) return Unexpected{QuorvaneError(kDuplicateID)};
  for (const RoutingDisplay& display : displays) {
    if (display.id.empty() || display.deviceID.empty() || !valid(display.nativeFrame) ||
        !valid(display.physicalFrame)) {
      return Unexpected{QuorvaneError(kBadCoordinates)};
    }
  }
  // Native frames of two Macs lie in different spaces and are never compared.
  for (size_t i = 0; i < displays.size(); ++i) {
    for (size_t j = i + 1; j < displays.size(); ++j) {
      const RoutingDisplay& a = displays[i];
      const RoutingDisplay& b = displays[j];
      if (overlap(a.physicalFrame, b.physicalFrame) ||
          (a.deviceID == b.deviceID && overlap(a.nativeFrame, b.nativeFrame))) {
        return Unexpected{QuorvaneError(kOverlap)};
      }
    }
  }
  return {};
}

RoutingDecision route(const std::string& sourceID, Point point, Point delta, const std::vector<RoutingDisplay>& displays,
                      const std::string& localDeviceID, bool allowCrossMac) {
  if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(delta.x) || !std::isfinite(delta.y) ||
      displays.empty()) {
    return RoutingDecision::unchanged();
  }
  const auto source = std::find_if(displays.begin(), displays.end(),
                                   [&](const RoutingDisplay& display) { return display.id == sourceID; });
  if (source == displays.end() || source->deviceID != localDeviceID) return RoutingDecision::unchanged();
  if (!validate(displays)) return RoutingDecision::unchanged();

  const Frame& n = source->nativeFrame;
  if (point.x < n.x - 1 || point.x > n.maxX() + 1 || point.y < n.y - 1 || point.y > n.maxY() + 1 ||
      (std::abs(delta.x) <= epsilon && std::abs(delta.y) <= epsilon)) {
    return RoutingDecision::unchanged();
  }
  const double x = std::max(n.x, std::min(point.x, n.maxX()));
  const double y = std::max(n.y, std::min(point.y, n.maxY()));
  const double nextX = x + delta.x;
  const double nextY = y + delta.y;
  // Reaching the edge exactly counts as leaving.
  const bool leaves = (delta.x > 0 && nextX >= n.maxX()) || (delta.x < 0 && nextX <= n.x) ||
                      (delta.y > 0 && nextY >= n.maxY()) || (delta.y < 0 && nextY <= n.y);
  if (!leaves) return RoutingDecision::unchanged();

  const Frame& s = source->physicalFrame;
  const Point p{s.x + (x - n.x) * s.width / n.width, s.y + (y - n.y) * s.height / n.height};
  const Point d{delta.x * s.width / n.width, delta.y * s.height / n.height};
  const auto exit = exitHit(p, d, s);
  if (!exit) return RoutingDecision::unchanged();
  const double exitTime = exit->time;
  const Point held{std::max(n.x + 0.5, std::min(nextX, n.maxX() - 0.5)),
                   std::max(n.y + 0.5, std::min(nextY, n.maxY() - 0.5))};

  // A display beyond a gap of any width is reached: the ray runs on.
  std::optional<TargetHit> target;
  const auto earlier = [](const TargetHit& a, const TargetHit& b) {
    if (a.time != b.time) return a.time < b.time;
    return textLess(a.display->id, b.display->id);
  };
  for (const RoutingDisplay& candidate : displays) {
    if (candidate.id == source->id) continue;
    const auto entry = entryHit(p, d, candidate.physicalFrame);
    // The movement must enter it no earlier than it leaves the source.
    if (!entry || !(exitTime <= entry->time + epsilon)) continue;
    const TargetHit hit{&candidate, entry->time, entry->edge};
    if (!target || earlier(hit, *target)) target = hit;
  }
  if (!target) return RoutingDecision::blocked(held);
  const RoutingDisplay& to = *target->display;
  if (!allowCrossMac && to.deviceID != localDeviceID) return RoutingDecision::blocked(held);

  const Point entry{p.x + target->time * d.x, p.y + target->time * d.y};
  const double rest = std::max(1 - exitTime, 0.0);
  const Point landing{entry.x + rest * d.x, entry.y + rest * d.y};
  const Frame& tn = to.nativeFrame;
  const Frame& tc = to.physicalFrame;
  const double landX = tn.x + (landing.x - tc.x) * tn.width / tc.width;
  const double landY = tn.y + (landing.y - tc.y) * tn.height / tc.height;
  // The upper bound first, then the lower.
  const Point native{std::max(tn.x + 0.5, std::min(landX, tn.maxX() - 0.5)),
                     std::max(tn.y + 0.5, std::min(landY, tn.maxY() - 0.5))};
  return RoutingDecision::transition({source->id, to.id, exit->edge, target->edge, native,
                                      Point{p.x + exitTime * d.x, p.y + exitTime * d.y}, entry});
}

Point physicalPoint(Point point, const RoutingDisplay& display) {
  const Frame& n = display.nativeFrame;
  const Frame& s = display.physicalFrame;
  return {s.x + (point.x - n.x) * s.width / n.width, s.y + (point.y - n.y) * s.height / n.height};
}

Point nativePoint(Point point, const RoutingDisplay& display) {
  const Frame& n = display.nativeFrame;
  const Frame& s = display.physicalFrame;
  return {n.x + (point.x - s.x) * n.width / s.width, n.y + (point.y - s.y) * n.height / s.height};
}

}  // namespace tw::RoutingGeometry
