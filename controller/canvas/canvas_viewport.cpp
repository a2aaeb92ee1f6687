#include "controller/canvas/canvas_viewport.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "controller/model/quorvane_model.hpp"
#include "geometry/planner.hpp"

namespace tw {
namespace {

// A screen of `beside` as a place for the group to join.
struct EdgeCandidate {
  const Screen* screen = nullptr;
  std::optional<std::string> edge;  // the anchor's edge that the screen touches
  double length = 0;                // the shared stretch of that edge
  double distance = 0;              // between the two frames' centres
};

double frameArea(const Frame& frame) { return frame.width * frame.height; }

// The smallest rectangle holding every one of `frames`, which is not empty.
Frame enclosingFrame(const std::vector<Frame>& frames) {
  double minX = std::numeric_limits<double>::infinity();
  double minY = minX;
  double maxX = -minX;
  double maxY = -minX;
  for (const auto& frame : frames) {
    minX = std::min(minX, frame.x);
    minY = std::min(minY, frame.y);
    maxX = std::max(maxX, frame.maxX());
    maxY = std::max(maxY, frame.maxY());
  }
  return {minX, minY, maxX - minX, maxY - minY};
}

// Primary screens first, then the larger, then the smaller key.
const Screen& groupAnchor(const std::vector<Screen>& screens) {
  return *std::min_element(screens.begin(), screens.end(), [](const Screen& a, const Screen& b) {
    if (a.primary != b.primary) return a.primary;
    if (frameArea(a.frame) != frameArea(b.frame)) return frameArea(a.frame) > frameArea(b.frame);
    return a.id() < b.id();
  });
}

EdgeCandidate edgeCandidate(const Frame& anchor, const Screen& other) {
  EdgeCandidate candidate{&other, std::nullopt, 0,
                          std::hypot(anchor.midX() - other.frame.midX(), anchor.midY() - other.frame.midY())};
  if (const auto touching = Planner::contact(anchor, other.frame)) {
    candidate.edge = touching->first.edge;
    const bool side = *candidate.edge == "left" || *candidate.edge == "right";
    candidate.length = side ? std::min(anchor.maxY(), other.frame.maxY()) - std::max(anchor.y, other.frame.y)
                            : std::min(anchor.maxX(), other.frame.maxX()) - std::max(anchor.x, other.frame.x);
  }
  return candidate;
}

std::string oppositeEdge(const std::string& edge) {
  if (edge == "right") return "left";
  if (edge == "left") return "right";
  if (edge == "bottom") return "top";
  return "bottom";
}

// The side of `reference` on which the anchor lies, by the larger relative
// distance of their centres.
std::string edgeAwayFrom(const Frame& anchor, const Frame& reference) {
  const double dx = anchor.midX() - reference.midX();
  const double dy = anchor.midY() - reference.midY();
  const double nx = std::abs(dx) / std::max(reference.width + anchor.width, 1.0);
  const double ny = std::abs(dy) / std::max(reference.height + anchor.height, 1.0);
  if (std::abs(dx) > 0.5 && nx >= ny) return dx < 0 ? "left" : "right";
  return dy < 0 ? "top" : "bottom";
}

}  // namespace

CanvasViewport::CanvasViewport(Size size, const Frame& bounds, double zoom) {
  const double usableHeight = std::max(size.height - 32, 1.0) - 42;
  const double usableWidth = size.width - 64;
  const double byHeight = usableHeight / bounds.height;
  const double byWidth = usableWidth / bounds.width;
  const double fitScale = byHeight < byWidth ? byHeight : byWidth;
  // Written so that NaN (0 ÷ 0 for bounds without size on a canvas without
  // room) also gives the minimum: std::max would pass NaN through.
  const double zoomed = zoom * fitScale;
  scale = zoomed > minimumScale ? zoomed : minimumScale;
  offsetX = (size.width - bounds.width * scale) * 0.5 - bounds.x * scale;
  offsetY = (size.height - bounds.height * scale) * 0.5 - bounds.y * scale;
  world = Frame{-offsetX / scale, -offsetY / scale, size.width / scale, size.height / scale};
}

std::vector<Screen> CanvasViewport::hiddenAtEdge(const std::vector<Screen>& screens, const std::vector<Screen>& beside,
                                                 const std::optional<std::string>& localDevice) const {
  if (screens.empty()) return {};
  const Frame anchor = groupAnchor(screens).frame;

  std::vector<EdgeCandidate> candidates;
  for (const auto& other : beside) candidates.push_back(edgeCandidate(anchor, other));
  std::stable_sort(candidates.begin(), candidates.end(), [&](const EdgeCandidate& a, const EdgeCandidate& b) {
    if (a.edge.has_value() != b.edge.has_value()) return a.edge.has_value();
    if (localDevice) {
      const bool aLocal = a.screen->device == *localDevice;
      const bool bLocal = b.screen->device == *localDevice;
      if (aLocal != bLocal) return aLocal;
    }
    if (a.length != b.length) return a.length > b.length;
    if (a.distance != b.distance) return a.distance < b.distance;
    return a.screen->id() < b.screen->id();
  });

  std::string edge;
  if (candidates.empty()) {
    edge = edgeAwayFrom(anchor, world);
  } else if (candidates.front().edge) {
    // The group waits outside the canvas on its own side of the screen it joins.
    edge = oppositeEdge(*candidates.front().edge);
  } else {
    edge = edgeAwayFrom(anchor, candidates.front().screen->frame);
  }

  // Tiles never shrink below the minimum, so the group is measured as drawn.
  const double smallest = minimumTileSize / scale;
  std::vector<Frame> tiles;
  for (const auto& screen : screens) {
    const double width = std::max(screen.frame.width, smallest);
    const double height = std::max(screen.frame.height, smallest);
    tiles.push_back({screen.frame.midX() - width / 2, screen.frame.midY() - height / 2, width, height});
  }
  const Frame group = enclosingFrame(tiles);
  const double gap = 3 / scale;
  double dx = 0;
  double dy = 0;
  if (edge == "left") dx = world.x - group.maxX() - gap;
  if (edge == "right") dx = world.maxX() - group.x + gap;
  if (edge == "top") dy = world.y - group.maxY() - gap;
  if (edge == "bottom") dy = world.maxY() - group.y + gap;

  std::vector<Screen> hidden = screens;
  for (auto& screen : hidden) screen.frame = screen.frame.offset(dx, dy);
  return hidden;
}

std::optional<Frame> QuorvaneModel::fittedBounds(const std::vector<Screen>& list) {
  if (list.empty()) return std::nullopt;
  std::vector<Frame> frames;
  for (const auto& screen : list) frames.push_back(screen.frame);
  const Frame enclosing = enclosingFrame(frames);
  return Frame{enclosing.x - 400, enclosing.y - 400, enclosing.width + 800, enclosing.height + 800};
}

void QuorvaneModel::fit() {
  const auto bounds = fittedBounds(screens);
  if (!bounds) return;
  canvasBounds = *bounds;
  zoom = 1.0;
}

}  // namespace tw
