#pragma once

// Builds the runtime side of snapshots for tests: endpoints, crossings, live
// edge regions, and a Mac whose report of the cross-Mac arrangement is
// consistent with a view of it. A view is a list of screens whose `frame` is
// the shared runtime frame and `localFrame` the frame on the owning Mac.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "geometry/planner.hpp"
#include "model/snapshot.hpp"
#include "observation/crossings.hpp"
#include "observation/testing_snapshots.hpp"

namespace tw::testing {

inline Endpoint makeEndpoint(const std::string& device, const std::string& display, const std::string& edge,
                             double offset) {
  return {device, display, {edge, offset}};
}

inline LiveEdgeRegion makeRegion(const std::string& device, const std::string& display, const std::string& edge,
                                 std::vector<double> rect) {
  return {{device, display}, edge, std::move(rect)};
}

// The same display at `frame` of another coordinate space.
inline Screen placedAt(Screen s, Frame frame) {
  s.frame = frame;
  return s;
}

// The crossing where a's and b's frames touch, with the contact's anchors;
// none when they do not touch.
inline std::optional<WorldLayout::Crossing> crossingBetween(const Screen& a, const Screen& b) {
  const auto contact = Planner::contact(a.frame, b.frame);
  if (!contact) return std::nullopt;
  return WorldLayout::Crossing{{a.device, a.uuid, contact->first}, {b.device, b.uuid, contact->second}};
}

// The 1-point strip inside a's edge along its contact with b, in a's local
// coordinates: the live edge region a Mac reports for that contact.
inline std::optional<LiveEdgeRegion> contactStrip(const Screen& a, const Screen& b) {
  const auto contact = Planner::contact(a.frame, b.frame);
  if (!contact) return std::nullopt;
  const std::string& edge = contact->first.edge;
  const Frame& g = a.frame;
  const Frame& l = a.localFrame;
  if (edge == "left" || edge == "right") {
    const double low = std::max(g.y, b.frame.y) - (g.y - l.y);
    const double high = std::min(g.maxY(), b.frame.maxY()) - (g.y - l.y);
    return makeRegion(a.device, a.uuid, edge, {edge == "left" ? l.x : l.maxX() - 1, low, 1, high - low});
  }
  const double low = std::max(g.x, b.frame.x) - (g.x - l.x);
  const double high = std::min(g.maxX(), b.frame.maxX()) - (g.x - l.x);
  return makeRegion(a.device, a.uuid, edge, {low, edge == "top" ? l.y : l.maxY() - 1, high - low, 1});
}

// A Mac that reports `view` as the runtime arrangement, with its runtime
// topology available, a runtime link and a live edge region for each contact
// of its own displays with another Mac's, and its displays awake. Its local
// screens are its displays of the view.
inline Snapshot consistentRuntimeMac(const std::string& device, const std::vector<Screen>& view) {
  std::vector<Screen> own;
  for (const auto& s : view) {
    if (s.device == device) own.push_back(placedAt(s, s.localFrame));
  }
  Snapshot mac = makeSnapshot(device, own);
  mac.runtimeFrames = view;
  mac.runtimeTopologyAvailable = true;
  mac.runtimeLinks.emplace();
  mac.runtimeRegions.emplace();
  mac.displaysAsleep = false;
  for (const auto& a : view) {
    if (a.device != device) continue;
    for (const auto& b : view) {
      if (b.device == device) continue;
      if (auto crossing = crossingBetween(a, b)) mac.runtimeLinks->push_back(std::move(*crossing));
      if (auto strip = contactStrip(a, b)) mac.runtimeRegions->push_back(std::move(*strip));
    }
  }
  return mac;
}

// Frames by screen id, for comparing geometries whose order is not fixed.
inline std::optional<std::map<std::string, Frame>> framesByID(const std::optional<std::vector<Screen>>& screens) {
  if (!screens) return std::nullopt;
  std::map<std::string, Frame> frames;
  for (const auto& s : *screens) frames.emplace(s.id(), s.frame);
  return frames;
}

// The view moved by (dx, dy), as another Mac's runtime space may place it.
inline std::vector<Screen> shiftedView(std::vector<Screen> view, double dx, double dy) {
  for (auto& s : view) s.frame = s.frame.offset(dx, dy);
  return view;
}

}  // namespace tw::testing
