#include "geometry/nearest_free_placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <utility>

#include "base/rounding.hpp"
#include "geometry/arrangement_validation.hpp"
#include "geometry/contact_rules.hpp"
#include "geometry/planner.hpp"
#include "geometry/screen_order.hpp"

namespace tw::ApplyLayout {
namespace {

struct Placed {
  Frame frame;
  std::string device;
};

// Sorted distinct values; −0 and 0 count as one value, and NaN, which no
// range admits, is dropped. A fixed order keeps what a collector sees the
// same from run to run.
void makeDistinct(std::vector<double>& values) {
  std::erase_if(values, [](double v) { return std::isnan(v); });
  for (double& v : values) v += 0.0;  // −0 + 0 is +0
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
}

enum class Outcome { pruned, rejected, accepted };

// The slides along an anchor's edge that leave a mover `need` points of
// contact: beside it along y, stacked along x. A range whose low end lies
// above its high end offers no place. Macs join along more than one point,
// so across Macs the need is at least two.
struct SlideRanges {
  double lowY, highY, lowX, highX;
};

SlideRanges slideRanges(const Frame& m, const Frame& a, bool sameDevice, double fraction) {
  const double base = sameDevice ? 1 : 2;
  const double needY = std::max(base, std::ceil(fraction * std::min(m.height, a.height)));
  const double needX = std::max(base, std::ceil(fraction * std::min(m.width, a.width)));
  return {a.y + needY - m.maxY(), a.maxY() - needY - m.y, a.x + needX - m.maxX(), a.maxX() - needX - m.x};
}

// No aligned candidate of the pair costs less: each placement fixes the
// shift across the edge and slides within a range, and zero clamped into the
// range is the slide nearest zero (and itself a candidate, so the bound is
// met with the very arithmetic the ranking uses). Non-finite shifts are never
// accepted, so they leave the floor alone.
double pairFloor(const Frame& m, const Frame& a, bool sameDevice, double fraction, size_t moved) {
  const SlideRanges r = slideRanges(m, a, sameDevice, fraction);
  double floor = std::numeric_limits<double>::infinity();
  const auto lower = [&](double dx, double dy) {
    const double cost = moveCost(dx, dy, moved);
    if (cost < floor) floor = cost;
  };
  if (r.lowY <= r.highY) {
    const double slide = std::clamp(0.0, r.lowY, r.highY);
    lower(a.maxX() - m.x, slide);
    lower(a.x - m.maxX(), slide);
  }
  if (r.lowX <= r.highX) {
    const double slide = std::clamp(0.0, r.lowX, r.highX);
    lower(slide, a.maxY() - m.y);
    lower(slide, a.y - m.maxY());
  }
  return floor;
}

using Offset = std::pair<double, double>;

// Everything one call needs, gathered once so that the candidate loops read
// frames and devices without touching the screen records.
class NearestSearch {
 public:
  NearestSearch(const std::vector<int>& movers, const std::vector<int>& to, const std::vector<Screen>& screens,
                const NearestOptions& options)
      : options_(options) {
    candidate_.indexes = sorted(movers, screens);
    candidate_.key = moveKey(candidate_.indexes, screens);
    left_ = right_ = candidate_;
    for (int k : movers) {
      movers_.push_back(screens[k].frame);
      if (!options.liveContactsOnly || screens[k].isConnected()) contactMovers_.push_back(at(screens, k));
    }
    for (int t : to) obstacles_.push_back(screens[t].frame);
    for (int a : options.contactIndexes.value_or(to)) {
      if (!options.liveContactsOnly || screens[a].isConnected()) anchors_.push_back(at(screens, a));
    }
  }

  std::optional<Move> run() {
    if (movers_.empty() || contactMovers_.empty() || anchors_.empty()) return std::nullopt;
    if (options_.centeredContacts) {
      for (const Placed& m : contactMovers_) {
        for (const Placed& a : anchors_) placeCentred(m.frame, a.frame);
      }
      return best_;
    }
    if (anyContactMoverTouchesAnAnchor()) consider(0, 0);
    collectEdgeOffsets();
    if (options_.collect) {
      for (const Placed& m : contactMovers_) {
        for (const Placed& a : anchors_) placeAligned(m, a);
      }
      return best_;
    }
    // Only the best candidate counts, and none of a pair's candidates costs
    // less than the pair's floor: so the pairs go cheapest floor first, and
    // the search ends at the first pair that cannot beat the best. On a large
    // desk that skips almost every far anchor.
    for (const FlooredPair& pair : pairsByFloor()) {
      if (best_ && pair.floor > moveCost(*best_)) break;
      placeAligned(*pair.mover, *pair.anchor);
    }
    return best_;
  }

 private:
  struct FlooredPair {
    double floor;
    const Placed* mover;
    const Placed* anchor;
  };

  std::vector<FlooredPair> pairsByFloor() const {
    std::vector<FlooredPair> pairs;
    pairs.reserve(contactMovers_.size() * anchors_.size());
    const size_t moved = candidate_.indexes.size();
    for (const Placed& m : contactMovers_) {
      for (const Placed& a : anchors_) {
        const double floor = pairFloor(m.frame, a.frame, m.device == a.device, options_.minimumContactFraction, moved);
        pairs.push_back({floor, &m, &a});
      }
    }
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const FlooredPair& p, const FlooredPair& q) { return p.floor < q.floor; });
    return pairs;
  }

  static Placed at(const std::vector<Screen>& screens, int i) { return {screens[i].frame, screens[i].device}; }

  bool anyContactMoverTouchesAnAnchor() const {
    for (const Placed& m : contactMovers_) {
      for (const Placed& a : anchors_) {
        if (touches(m.frame, a.frame)) return true;
      }
    }
    return false;
  }

  // The offsets that put some mover's edge on some obstacle's edge; which of
  // them a mover-anchor pair may use depends only on the pair's range.
  void collectEdgeOffsets() {
    for (const Frame& k : movers_) {
      for (const Frame& t : obstacles_) {
        edgeOffsetsX_.push_back(t.x - k.maxX());
        edgeOffsetsX_.push_back(t.maxX() - k.x);
        edgeOffsetsY_.push_back(t.y - k.maxY());
        edgeOffsetsY_.push_back(t.maxY() - k.y);
      }
    }
    makeDistinct(edgeOffsetsX_);
    makeDistinct(edgeOffsetsY_);
  }

  // Beside the anchor on either side centred along y, then past either
  // horizontal edge centred along x; the centre lands on a whole point.
  void placeCentred(const Frame& m, const Frame& a) {
    const double dyC = roundHalfAwayFromZero(a.midY() - m.height / 2) - m.y;
    consider(a.maxX() - m.x, dyC);
    consider(a.x - m.maxX(), dyC);
    const double dxC = roundHalfAwayFromZero(a.midX() - m.width / 2) - m.x;
    consider(dxC, a.maxY() - m.y);
    consider(dxC, a.y - m.maxY());
  }

  // Side by side, then stacked, at every slide along the shared edge that
  // lines up an edge or a centre and leaves enough contact.
  void placeAligned(const Placed& mover, const Placed& anchor) {
    const Frame& m = mover.frame;
    const Frame& a = anchor.frame;
    const SlideRanges r = slideRanges(m, a, mover.device == anchor.device, options_.minimumContactFraction);
    if (r.lowY <= r.highY) {
      const auto values = slides(r.lowY, r.highY, {a.y - m.y, a.maxY() - m.maxY(), a.midY() - m.midY()}, edgeOffsetsY_);
      sweep(values, [&](double v) { return Offset{a.maxX() - m.x, v}; },
            [&](double v) { return Offset{a.x - m.maxX(), v}; });
    }
    if (r.lowX <= r.highX) {
      const auto values = slides(r.lowX, r.highX, {a.x - m.x, a.maxX() - m.maxX(), a.midX() - m.midX()}, edgeOffsetsX_);
      sweep(values, [&](double v) { return Offset{v, a.maxY() - m.y}; },
            [&](double v) { return Offset{v, a.y - m.maxY()}; });
    }
  }

  // Evaluates both placements at every slide. A collector sees them in pairs,
  // slide by slide. Without one, each side's candidates are taken best first
  // and the side stops at its first candidate that is accepted or cannot beat
  // the best: every later one is ranked no higher.
  template <class First, class Second>
  void sweep(const std::vector<double>& slides, First first, Second second) {
    if (options_.collect) {
      for (double v : slides) {
        consider(first(v));
        consider(second(v));
      }
      return;
    }
    for (const auto& side : {rankedOffsets(slides, first), rankedOffsets(slides, second)}) {
      for (const Offset& offset : side) {
        if (consider(offset) != Outcome::rejected) break;
      }
    }
  }

  template <class OffsetAt>
  std::vector<Offset> rankedOffsets(const std::vector<double>& slides, OffsetAt offsetAt) {
    std::vector<Offset> offsets;
    for (double v : slides) {
      const Offset offset = offsetAt(v);
      // A non-finite offset is never accepted, and NaN has no rank.
      if (std::isfinite(offset.first) && std::isfinite(offset.second)) offsets.push_back(offset);
    }
    std::stable_sort(offsets.begin(), offsets.end(), [this](const Offset& p, const Offset& q) {
      std::tie(left_.dx, left_.dy) = p;
      std::tie(right_.dx, right_.dy) = q;
      return precedes(left_, right_);
    });
    return offsets;
  }

  // The distinct values within low…high among zero clamped into the range,
  // the pair's own alignments, the range's ends and the edge offsets.
  static std::vector<double> slides(double low, double high, std::initializer_list<double> alignments,
                                    const std::vector<double>& edgeOffsets) {
    std::vector<double> values{std::clamp(0.0, low, high), low, high};
    for (double v : alignments) {
      if (low <= v && v <= high) values.push_back(v);
    }
    values.insert(values.end(), std::lower_bound(edgeOffsets.begin(), edgeOffsets.end(), low),
                  std::upper_bound(edgeOffsets.begin(), edgeOffsets.end(), high));
    makeDistinct(values);
    return values;
  }

  Outcome consider(const Offset& offset) { return consider(offset.first, offset.second); }

  Outcome consider(double dx, double dy) {
    if (!std::isfinite(dx) || !std::isfinite(dy)) return Outcome::rejected;
    candidate_.dx = dx;
    candidate_.dy = dy;
    // Without a collector nobody sees a candidate that cannot win, so it is
    // dropped before the scans.
    if (!options_.collect && best_ && !precedes(candidate_, *best_)) return Outcome::pruned;
    if (overlapsAnObstacle(dx, dy) || !makesContact(dx, dy)) return Outcome::rejected;
    if (options_.collect) options_.collect(candidate_);
    if (!best_ || precedes(candidate_, *best_)) best_ = candidate_;
    return Outcome::accepted;
  }

  bool overlapsAnObstacle(double dx, double dy) const {
    for (const Frame& k : movers_) {
      const Frame shifted = k.offset(dx, dy);
      for (const Frame& t : obstacles_) {
        if (overlapsBeyondTolerance(shifted, t)) return true;
      }
    }
    return false;
  }

  bool makesContact(double dx, double dy) const {
    for (const Placed& m : contactMovers_) {
      const Frame shifted = m.frame.offset(dx, dy);
      for (const Placed& a : anchors_) {
        if (!usableContact(shifted, a.frame, options_.minimumContactFraction)) continue;
        if (m.device == a.device || Planner::contact(shifted, a.frame)) return true;
      }
    }
    return false;
  }

  const NearestOptions& options_;
  std::vector<Frame> movers_;
  std::vector<Placed> contactMovers_;
  std::vector<Frame> obstacles_;
  std::vector<Placed> anchors_;
  std::vector<double> edgeOffsetsX_;
  std::vector<double> edgeOffsetsY_;
  Move candidate_;
  Move left_;  // scratch pair for ranking offsets
  Move right_;
  std::optional<Move> best_;
};

}  // namespace

double nearestFloor(const std::vector<int>& movers, const std::vector<int>& to, const std::vector<Screen>& screens,
                    const NearestOptions& options) {
  double floor = std::numeric_limits<double>::infinity();
  if (screens.size() > kMaxArrangementScreens) return floor;
  const auto makesContact = [&](int i) { return !options.liveContactsOnly || screens[i].isConnected(); };
  const std::vector<int>& anchors = options.contactIndexes ? *options.contactIndexes : to;
  for (int m : movers) {
    if (!makesContact(m)) continue;
    for (int a : anchors) {
      if (!makesContact(a)) continue;
      const Frame& mf = screens[m].frame;
      const Frame& af = screens[a].frame;
      if (touches(mf, af)) return 0;
      floor = std::min(floor, pairFloor(mf, af, screens[m].device == screens[a].device,
                                        options.minimumContactFraction, movers.size()));
    }
  }
  return floor;
}

std::optional<Move> nearest(const std::vector<int>& movers, const std::vector<int>& to,
                            const std::vector<Screen>& screens, const NearestOptions& options) {
  if (screens.size() > kMaxArrangementScreens) return std::nullopt;
  return NearestSearch(movers, to, screens, options).run();
}

}  // namespace tw::ApplyLayout
