#include "observation/crossings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/rounding.hpp"
#include "base/text_order.hpp"
#include "geometry/planner.hpp"
#include "observation/edge_axis.hpp"

namespace tw::WorldLayout {
namespace {

// The first screen whose id is the endpoint's device "/" display.
const Screen* screenOf(const Endpoint& e, const std::vector<Screen>& geometry) {
  const std::string id = e.device + "/" + e.display;
  for (const auto& s : geometry) {
    if (s.id() == id) return &s;
  }
  return nullptr;
}

bool withinUnit(double offset) { return offset >= 0 && offset <= 1; }  // NaN fails

bool oppositeEdges(const std::string& a, const std::string& b) {
  return (a == "left" && b == "right") || (a == "right" && b == "left") || (a == "top" && b == "bottom") ||
         (a == "bottom" && b == "top");
}

// Same device, display and edge; the offset is deliberately left out.
bool sameEnd(const Endpoint& a, const Endpoint& b) {
  return a.device == b.device && a.display == b.display && a.anchor.edge == b.anchor.edge;
}

bool sameContact(const Crossing& s, const Crossing& t) {
  if (s.size() != 2 || t.size() != 2) return false;
  return (sameEnd(s[0], t[0]) || sameEnd(s[0], t[1])) && (sameEnd(s[1], t[0]) || sameEnd(s[1], t[1]));
}

bool everyMatchedIn(const std::vector<Crossing>& from, const std::vector<Crossing>& in) {
  return std::all_of(from.begin(), from.end(), [&](const Crossing& s) {
    return std::any_of(in.begin(), in.end(), [&](const Crossing& t) { return sameContact(s, t); });
  });
}

bool hasEnd(const Crossing& crossing, const Endpoint& end) {
  return std::any_of(crossing.begin(), crossing.end(), [&](const Endpoint& e) { return sameEnd(e, end); });
}

// A region of the source Mac: four finite numbers, and a strip at most 2
// points deep lying on the named edge of one of the Mac's displays.
bool wellPlaced(const LiveEdgeRegion& region, const Snapshot& source) {
  if (region.id.device != source.deviceID) return false;
  const auto local = std::find_if(source.localScreens.begin(), source.localScreens.end(),
                                  [&](const Screen& s) { return s.uuid == region.id.display; });
  if (local == source.localScreens.end()) return false;
  if (!isWellFormedRect(region.rect) || !isKnownEdge(region.edge)) return false;
  return rectAcross(region.edge, region.rect).length <= 2 &&
         isThinStrip(region.edge, region.rect, edgeLine(region.edge, local->localFrame));
}

// The crossing fits the geometry and some region of its local edge covers
// the contact, to within 2 points at either end.
bool backedByRegion(const Crossing& crossing, const Snapshot& source, const std::vector<Screen>& geometry) {
  if (!crossingFitsGeometry(crossing, geometry)) return false;
  const auto local = std::find_if(crossing.begin(), crossing.end(),
                                  [&](const Endpoint& e) { return e.device == source.deviceID; });
  const auto remote = std::find_if(crossing.begin(), crossing.end(),
                                   [&](const Endpoint& e) { return e.device != source.deviceID; });
  if (local == crossing.end() || remote == crossing.end()) return false;
  const Screen* a = screenOf(*local, geometry);
  const Screen* b = screenOf(*remote, geometry);
  if (a == nullptr || b == nullptr) return false;

  const std::string& edge = local->anchor.edge;
  const Span sa = spanAlong(edge, a->frame);
  const Span sb = spanAlong(edge, b->frame);
  const double shift = sa.start - spanAlong(edge, a->localFrame).start;
  const double segmentStart = std::max(sa.start, sb.start) - shift;
  const double segmentEnd = std::min(sa.end(), sb.end()) - shift;
  return std::any_of(source.runtimeRegions->begin(), source.runtimeRegions->end(), [&](const LiveEdgeRegion& r) {
    const Span rs = rectAlong(r.edge, r.rect);
    return r.id.display == a->uuid && r.edge == edge && rs.start <= segmentStart + 2 && rs.end() >= segmentEnd - 2;
  });
}

// Wherever the region meets a display of another Mac, an active crossing
// names that contact.
bool regionBacked(const LiveEdgeRegion& region, const Snapshot& source, const std::vector<Screen>& geometry,
                  const std::vector<Crossing>& active) {
  const auto a = std::find_if(geometry.begin(), geometry.end(), [&](const Screen& s) {
    return s.device == source.deviceID && s.uuid == region.id.display;
  });
  if (a == geometry.end()) return false;
  const Span sa = spanAlong(region.edge, a->frame);
  const Span rs = rectAlong(region.edge, region.rect);
  const double spanStart = rs.start + (sa.start - spanAlong(region.edge, a->localFrame).start);
  const double spanEnd = spanStart + rs.length;

  for (const auto& b : geometry) {
    if (b.device == source.deviceID) continue;
    const auto contact = Planner::contact(a->frame, b.frame);
    if (!contact || contact->first.edge != region.edge) continue;
    const Span sb = spanAlong(region.edge, b.frame);
    const double lo = std::max(sa.start, sb.start);
    const double hi = std::min(sa.end(), sb.end());
    if (!(std::min(hi, spanEnd) > std::max(spanStart, lo))) continue;
    const Endpoint here{a->device, a->uuid, {region.edge, 0}};
    const Endpoint there{b.device, b.uuid, {contact->second.edge, 0}};
    if (std::none_of(active.begin(), active.end(),
                     [&](const Crossing& k) { return hasEnd(k, here) && hasEnd(k, there); })) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool crossingFitsGeometry(const Crossing& crossing, const std::vector<Screen>& geometry) {
  if (crossing.size() != 2) return false;
  const Endpoint& e0 = crossing[0];
  const Endpoint& e1 = crossing[1];
  if (!withinUnit(e0.anchor.offset) || !withinUnit(e1.anchor.offset)) return false;

  const Screen* a = screenOf(e0, geometry);
  const Screen* b = screenOf(e1, geometry);
  if (a == nullptr || b == nullptr) return false;

  const auto contact = Planner::contact(a->frame, b->frame);
  if (!contact || contact->first.edge != e0.anchor.edge || contact->second.edge != e1.anchor.edge) return false;

  const Span sa = spanAlong(e0.anchor.edge, a->frame);
  const Span sb = spanAlong(e0.anchor.edge, b->frame);
  const double lo = std::max(sa.start, sb.start);
  const double hi = std::min(sa.end(), sb.end());
  const double pA = sa.start + sa.length * e0.anchor.offset;
  const double pB = sb.start + sb.length * e1.anchor.offset;
  const double tA = sa.length * 0.005 + 2;
  const double tB = sb.length * 0.005 + 2;
  return lo - tA <= pA && pA <= hi + tA && lo - tB <= pB && pB <= hi + tB &&
         std::abs(pA - pB) <= (sa.length + sb.length) * 0.005 + 2;
}

bool isCornerCrossing(const Crossing& crossing, const std::vector<Screen>& geometry) {
  if (crossing.size() != 2) return false;
  const Endpoint& e0 = crossing[0];
  const Endpoint& e1 = crossing[1];
  if (e0.device == e1.device) return false;
  for (const auto* e : {&e0, &e1}) {
    if (e->anchor.offset != 0 && e->anchor.offset != 1) return false;
  }

  const Screen* a = screenOf(e0, geometry);
  const Screen* b = screenOf(e1, geometry);
  if (a == nullptr || b == nullptr) return false;
  if (Planner::contact(a->frame, b->frame) || a->frame.intersects(b->frame)) return false;
  if (!oppositeEdges(e0.anchor.edge, e1.anchor.edge)) return false;

  const auto pa = e0.anchor.point(a->frame);
  const auto pb = e1.anchor.point(b->frame);
  return pa && pb && std::abs(pa->x - pb->x) < 0.01 && std::abs(pa->y - pb->y) < 0.01;
}

bool sameCrossings(const std::vector<Crossing>& a, const std::vector<Crossing>& b,
                   const std::optional<std::vector<Screen>>& geometry) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  if (!geometry) return false;
  for (const auto* list : {&a, &b}) {
    for (const auto& crossing : *list) {
      if (!crossingFitsGeometry(crossing, *geometry)) return false;
    }
  }
  return everyMatchedIn(a, b) && everyMatchedIn(b, a);
}

std::string endpointKey(const Endpoint& e) {
  // Printed from the rounded double rather than cast to an integer, so that a
  // decoded offset far outside 0…1 still gives a key instead of undefined
  // behaviour; adding 0.0 turns a rounded −0 into 0.
  const double units = roundHalfAwayFromZero(e.anchor.offset * 65535) + 0.0;
  char digits[400];
  std::snprintf(digits, sizeof digits, "%.0f", units);
  return e.device + "/" + e.display + "/" + e.anchor.edge + "/" + digits;
}

std::vector<std::string> links(const std::vector<Crossing>& links) {
  std::vector<std::string> texts;
  texts.reserve(links.size());
  for (const auto& link : links) {
    std::vector<std::string> keys;
    keys.reserve(link.size());
    for (const auto& e : link) keys.push_back(endpointKey(e));
    stableSortByText(keys, [](const std::string& k) { return k; });
    std::string text;
    for (size_t i = 0; i < keys.size(); ++i) text += (i == 0 ? "" : "=") + keys[i];
    texts.push_back(std::move(text));
  }
  stableSortByText(texts, [](const std::string& t) { return t; });
  return texts;
}

std::string linkKey(const Crossing& link) { return links({link}).front(); }

bool supportedCurrentCrossings(const Snapshot& source, const std::vector<Screen>& geometry,
                               const std::vector<Crossing>& active) {
  if (active.empty() || !source.runtimeRegions || source.runtimeRegions->empty()) return false;
  const auto& regions = *source.runtimeRegions;
  auto all = [](const auto& list, auto test) { return std::all_of(list.begin(), list.end(), test); };
  return all(regions, [&](const LiveEdgeRegion& r) { return wellPlaced(r, source); }) &&
         all(active, [&](const Crossing& k) { return backedByRegion(k, source, geometry); }) &&
         all(regions, [&](const LiveEdgeRegion& r) { return regionBacked(r, source, geometry, active); });
}

}  // namespace tw::WorldLayout
