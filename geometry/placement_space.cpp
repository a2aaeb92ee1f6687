#include "geometry/placement_space.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "geometry/arrangement_validation.hpp"

namespace tw::PlacementSpace {
namespace {

bool usableFrame(const Frame& f) {
  return std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.width) && std::isfinite(f.height) &&
         f.width > 0 && f.height > 0;
}

// The sides of a fixed screen the moving screen u can be put against.
enum class Side { left, right, above, below };
constexpr Side kSides[] = {Side::left, Side::right, Side::above, Side::below};

bool slidesAlongY(Side side) { return side == Side::left || side == Side::right; }

// The best valid placement so far. Its own tie rule, not the move order of
// the drafting operations: at equal distance the smaller vertical shift, then
// upward, then leftward.
struct Best {
  std::optional<std::vector<Screen>> screens;
  double score = std::numeric_limits<double>::infinity();
  double dx = 0;
  double dy = 0;

  bool beatenBy(double dx2, double dy2) const {
    if (!screens) return true;
    const double score2 = dx2 * dx2 + dy2 * dy2;
    if (score2 != score) return score2 < score;
    if (std::abs(dy2) != std::abs(dy)) return std::abs(dy2) < std::abs(dy);
    if (dy2 != dy) return dy2 < dy;
    return dx2 < dx;
  }

  void take(std::vector<Screen> placed, double dx2, double dy2) {
    screens = std::move(placed);
    score = dx2 * dx2 + dy2 * dy2;
    dx = dx2;
    dy = dy2;
  }
};

class Solver {
 public:
  Solver(const std::vector<Screen>& screens, std::vector<int> moving, std::vector<int> fixed, bool live)
      : screens_(screens), moving_(std::move(moving)), fixed_(std::move(fixed)), live_(live) {}

  void setBaseline(std::vector<Screen> valid) { best_.take(std::move(valid), 0, 0); }

  void run() {
    for (int u : moving_) {
      if (live_ && !screens_[u].isConnected()) continue;
      for (int f : fixed_) {
        if (live_ && !screens_[f].isConnected()) continue;
        // Across Macs a contact needs more than one point of shared edge.
        const double margin = !live_ ? 0 : screens_[u].device == screens_[f].device ? 1 : 2;
        for (Side side : kSides) trySide(screens_[u].frame, screens_[f].frame, margin, side);
      }
    }
  }

  Result result() && { return {merged(std::move(stretches_)), std::move(best_.screens)}; }

 private:
  // Puts u flush against one side of f and slides the group along that side,
  // one try per interval between alignment stops.
  void trySide(const Frame& u, const Frame& f, double margin, Side side) {
    const bool alongY = slidesAlongY(side);
    double contact = 0;
    switch (side) {
      case Side::left: contact = f.x - u.maxX(); break;
      case Side::right: contact = f.maxX() - u.x; break;
      case Side::above: contact = f.y - u.maxY(); break;
      case Side::below: contact = f.maxY() - u.y; break;
    }
    const double lo = alongY ? std::ceil(f.y + margin - u.maxY()) : std::ceil(f.x + margin - u.maxX());
    const double hi = alongY ? std::floor(f.maxY() - margin - u.y) : std::floor(f.maxX() - margin - u.x);
    if (!(lo <= hi)) return;

    const std::vector<double> stops = slideStops(lo, hi, alongY);
    for (size_t n = 0; n + 1 < stops.size(); ++n) {
      const double s = stops[n];
      const double next = stops[n + 1];
      const double t = std::max(s, std::min(next - 1, 0.0));
      const double dx = alongY ? contact : t;
      const double dy = alongY ? t : contact;
      std::vector<Screen> shifted = screens_;
      for (int m : moving_) shifted[m].frame = shifted[m].frame.offset(dx, dy);
      if (!ApplyLayout::validate(shifted)) continue;
      if (best_.beatenBy(dx, dy)) best_.take(std::move(shifted), dx, dy);
      if (live_) record(u, f, side, s, next);
    }
  }

  // The slide values where something lines up: the range's ends and, around
  // every edge-to-edge and like-edge alignment of a moving screen with a
  // fixed one, two whole points below and three above. Sorted, each once.
  std::vector<double> slideStops(double lo, double hi, bool alongY) const {
    std::vector<double> stops{lo, hi + 1};
    for (int m : moving_) {
      const Frame& mf = screens_[m].frame;
      for (int k : fixed_) {
        const Frame& kf = screens_[k].frame;
        const double alignments[] = {
            alongY ? kf.y - mf.maxY() : kf.x - mf.maxX(), alongY ? kf.maxY() - mf.y : kf.maxX() - mf.x,
            alongY ? kf.y - mf.y : kf.x - mf.x, alongY ? kf.maxY() - mf.maxY() : kf.maxX() - mf.maxX()};
        for (double a : alignments) {
          const double c0 = std::ceil(a);
          for (int d = -2; d <= 3; ++d) {
            const double v = c0 + d;
            if (lo <= v && v <= hi + 1) stops.push_back(v + 0.0);  // −0 + 0 is +0
          }
        }
      }
    }
    std::sort(stops.begin(), stops.end());
    stops.erase(std::unique(stops.begin(), stops.end()), stops.end());
    return stops;
  }

  // The stretch of f's edge that u covers while the slide runs from s to
  // next − 1.
  void record(const Frame& u, const Frame& f, Side side, double s, double next) {
    Edge edge;
    edge.vertical = slidesAlongY(side);
    if (edge.vertical) {
      edge.position = side == Side::left ? f.x : f.maxX();
      edge.start = std::max(f.y, u.y + s);
      edge.end = std::min(u.maxY() + next - 1, f.maxY());
    } else {
      edge.position = side == Side::above ? f.y : f.maxY();
      edge.start = std::max(f.x, u.x + s);
      edge.end = std::min(u.maxX() + next - 1, f.maxX());
    }
    if (edge.start < edge.end) stretches_.push_back(edge);
  }

  static std::vector<Edge> merged(std::vector<Edge> edges) {
    std::stable_sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) {
      if (a.vertical != b.vertical) return a.vertical;
      if (a.position != b.position) return a.position < b.position;
      return a.start < b.start;
    });
    std::vector<Edge> kept;
    for (const Edge& edge : edges) {
      if (!kept.empty()) {
        Edge& last = kept.back();
        if (last.vertical == edge.vertical && last.position == edge.position && edge.start <= last.end) {
          last.end = std::max(last.end, edge.end);
          continue;
        }
      }
      kept.push_back(edge);
    }
    return kept;
  }

  const std::vector<Screen>& screens_;
  const std::vector<int> moving_;
  const std::vector<int> fixed_;
  const bool live_;
  Best best_;
  std::vector<Edge> stretches_;
};

}  // namespace

Result solve(const std::vector<Screen>& screens, const std::set<std::string>& movingIDs) {
  if (screens.size() > ApplyLayout::kMaxArrangementScreens) return {};
  std::set<std::string> keys;
  std::vector<int> moving;
  std::vector<int> fixed;
  for (int i = 0; i < static_cast<int>(screens.size()); ++i) {
    if (!keys.insert(screens[i].id()).second || !usableFrame(screens[i].frame)) return {};
    (movingIDs.contains(screens[i].id()) ? moving : fixed).push_back(i);
  }
  if (moving.empty()) return {};

  const bool baselineValid = ApplyLayout::validate(screens).hasValue();
  // Stretches are shown only for a live drag; a disconnected group is only
  // put somewhere valid, and left alone where it already is.
  const bool live = std::any_of(moving.begin(), moving.end(), [&](int i) { return screens[i].isConnected(); });
  if (!live && baselineValid) return {{}, screens};

  Solver solver(screens, std::move(moving), std::move(fixed), live);
  if (baselineValid) solver.setBaseline(screens);
  solver.run();
  return std::move(solver).result();
}

}  // namespace tw::PlacementSpace
