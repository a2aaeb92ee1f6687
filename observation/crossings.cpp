#include "observation/crossings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "model/planner.hpp"
#include "model/rounding.hpp"
#include "model/text_order.hpp"

namespace tw::WorldLayout {
namespace {

// Where a frame lies along the axis of an edge: y for the side edges, x for
// "top", "bottom" and any other text.
struct Span {
  double start;
  double length;
  double end() const { return start + length; }
};

Span spanAlong(const std::string& edge, const Frame& f) {
  if (edge == "left" || edge == "right") return {f.y, f.height};
  return {f.x, f.width};
}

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
  for (const auto& s : from) {
    bool found = false;
    for (const auto& t : in) found = found || sameContact(s, t);
    if (!found) return false;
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

}  // namespace tw::WorldLayout
