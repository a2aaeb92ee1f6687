#include "geometry/edge_attachment.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "base/rounding.hpp"
#include "base/text_order.hpp"
#include "geometry/display_priority.hpp"
#include "geometry/planner.hpp"

namespace tw {
namespace {

bool finitePositiveFrame(const Frame& f) {
  return std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.width) && std::isfinite(f.height) &&
         f.width > 0 && f.height > 0;
}

bool alongY(const std::string& edge) { return edge == "left" || edge == "right"; }

// Overlap by more than nothing on both axes.
bool overlapsFrame(const Frame& a, const Frame& b) {
  return std::max(a.x, b.x) < std::min(a.maxX(), b.maxX()) && std::max(a.y, b.y) < std::min(a.maxY(), b.maxY());
}

// One group of laptop candidates: against one parent, from one saved entry.
struct TargetGroup {
  int rank;
  double distance;
  std::string parentID;
  std::string savedKey;
  std::vector<Frame> candidates;
};

}  // namespace

std::optional<EdgeAttachment> EdgeAttachment::between(const Frame& parent, const Frame& child) {
  if (!finitePositiveFrame(parent) || !finitePositiveFrame(child)) return std::nullopt;
  const auto contact = Planner::contact(parent, child);
  if (!contact) return std::nullopt;
  const std::string& edge = contact->first.edge;
  const bool vertical = alongY(edge);
  const double ps = vertical ? parent.y : parent.x;
  const double pl = vertical ? parent.height : parent.width;
  const double cs = vertical ? child.y : child.x;
  const double cl = vertical ? child.height : child.width;

  if (std::abs(ps - cs) < 0.5) return EdgeAttachment{edge, 0, 0};
  if (std::abs((ps + pl) - (cs + cl)) < 0.5) return EdgeAttachment{edge, 1, 1};
  if (std::abs((ps + pl / 2) - (cs + cl / 2)) < 0.5) return EdgeAttachment{edge, 0.5, 0.5};
  const double middle = (std::max(ps, cs) + std::min(ps + pl, cs + cl)) / 2;
  return EdgeAttachment{edge, (middle - ps) / pl, (middle - cs) / cl};
}

Frame EdgeAttachment::placing(const Frame& child, const Frame& parent) const {
  const double w = child.width;
  const double h = child.height;
  if (alongY(edge)) {
    const double x = edge == "left" ? parent.x - w : parent.maxX();
    return {x, roundHalfAwayFromZero(parent.y + parent.height * parentOffset - h * childOffset), w, h};
  }
  const double y = edge == "top" ? parent.y - h : parent.maxY();
  return {roundHalfAwayFromZero(parent.x + parent.width * parentOffset - w * childOffset), y, w, h};
}

std::vector<Frame> EdgeAttachment::sliding(const Frame& child, const Frame& parent,
                                           const std::vector<Frame>& obstacles) const {
  const Frame placed = placing(child, parent);
  const bool vertical = alongY(edge);
  auto start = [&](const Frame& f) { return vertical ? f.y : f.x; };
  auto end = [&](const Frame& f) { return vertical ? f.maxY() : f.maxX(); };
  const double cur = start(placed);
  const double extent = vertical ? placed.height : placed.width;
  const double m = std::min(end(parent) - start(parent), extent);
  const double lo = std::ceil(start(parent) + m - extent);
  const double hi = std::floor(end(parent) - m);
  if (lo > hi) return {placed};

  auto clamp = [&](double v) { return std::min(std::max(v, lo), hi); };
  std::vector<double> positions = {clamp(cur), lo, hi};
  for (const auto& o : obstacles) {
    positions.push_back(clamp(std::floor(start(o) - extent)));
    positions.push_back(clamp(std::ceil(end(o))));
  }
  std::vector<double> unique;
  for (double v : positions) {
    if (std::isfinite(v) && std::find(unique.begin(), unique.end(), v) == unique.end()) unique.push_back(v);
  }
  std::stable_sort(unique.begin(), unique.end(), [&](double a, double b) {
    return std::make_tuple(std::abs(a - cur), a) < std::make_tuple(std::abs(b - cur), b);
  });

  std::vector<Frame> frames;
  for (double v : unique) {
    Frame f = placed;
    (vertical ? f.y : f.x) = v;
    if (f == placed) continue;
    if (std::any_of(obstacles.begin(), obstacles.end(), [&](const Frame& o) { return overlapsFrame(f, o); })) {
      continue;
    }
    frames.push_back(f);
  }
  frames.push_back(placed);
  return frames;
}

std::map<std::string, std::vector<Frame>> EdgeAttachment::laptopTargets(const std::vector<Screen>& screens,
                                                                        const std::map<std::string, Frame>& saved,
                                                                        const std::set<std::string>& movable) {
  std::map<std::string, std::vector<Frame>> targets;
  for (const auto& s : screens) {
    const std::string id = s.id();
    const auto childSaved = saved.find(s.physicalID);
    if (movable.count(id) == 0 || childSaved == saved.end()) continue;

    std::vector<TargetGroup> groups;
    for (const auto& [key, parentSaved] : saved) {
      if (key == s.physicalID) continue;
      const auto attachment = between(parentSaved, childSaved->second);
      if (!attachment) continue;
      // Against the same monitor where it is now; failing that, against the
      // external monitors that stay where they are.
      int rank = 0;
      std::vector<const Screen*> parents;
      for (const auto& p : screens) {
        if (p.physicalID == key && p.id() != id) parents.push_back(&p);
      }
      if (parents.empty()) {
        rank = 1;
        for (const auto& p : screens) {
          if (movable.count(p.id()) == 0 && !DisplayPriority::builtIn(p)) parents.push_back(&p);
        }
      }
      for (const Screen* p : parents) {
        const std::string parentID = p->id();
        std::vector<Frame> obstacles;
        for (const auto& o : screens) {
          const std::string oid = o.id();
          if (oid != id && oid != parentID && movable.count(oid) == 0) obstacles.push_back(o.frame);
        }
        const double dx = p->frame.x - parentSaved.x;
        const double dy = p->frame.y - parentSaved.y;
        groups.push_back({rank, dx * dx + dy * dy, parentID, key, attachment->sliding(s.frame, p->frame, obstacles)});
      }
    }
    std::stable_sort(groups.begin(), groups.end(), [](const TargetGroup& a, const TargetGroup& b) {
      if (a.rank != b.rank) return a.rank < b.rank;
      if (a.distance != b.distance) return a.distance < b.distance;
      if (const int c = compareText(a.parentID, b.parentID); c != 0) return c < 0;
      return textLess(a.savedKey, b.savedKey);
    });
    std::vector<Frame>& entry = targets[id];
    for (auto& g : groups) entry.insert(entry.end(), g.candidates.begin(), g.candidates.end());
  }
  return targets;
}

}  // namespace tw
