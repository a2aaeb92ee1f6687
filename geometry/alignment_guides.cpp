#include "geometry/alignment_guides.hpp"

#include <cmath>
#include <optional>
#include <string_view>

#include "geometry/contact_alignment_drag.hpp"
#include "geometry/contact_alignment_options.hpp"
#include "geometry/mouse_alignment_snap.hpp"

namespace tw::AlignmentGuides {
namespace {

using Axis = AlignmentGuide::Axis;
using Kind = AlignmentGuide::Kind;

constexpr double kFreeDistance = 5.0;  // canvas points
constexpr double kExact = 0.01;
constexpr double kSnapAgreement = 1e-7;

void addGuides(std::vector<AlignmentGuide>& guides, const Screen& screen) {
  const Frame& f = screen.frame;
  const std::string id = screen.id();
  auto add = [&](Axis axis, const char* line, Kind kind, double position) {
    const bool vertical = axis == Axis::vertical;
    guides.push_back({id + "/" + rawValue(axis) + "/" + line, id, axis, kind, position,
                      vertical ? f.y : f.x, vertical ? f.maxY() : f.maxX()});
  };
  add(Axis::vertical, "center", Kind::center, f.midX());
  add(Axis::horizontal, "center", Kind::center, f.midY());
  add(Axis::vertical, "min", Kind::edge, f.x);
  add(Axis::vertical, "max", Kind::edge, f.maxX());
  add(Axis::horizontal, "min", Kind::edge, f.y);
  add(Axis::horizontal, "max", Kind::edge, f.maxY());
}

// The last non-empty "/"-separated piece of a guide id: its line name.
std::string_view lineName(std::string_view id) {
  while (!id.empty() && id.back() == '/') id.remove_suffix(1);
  const size_t slash = id.rfind('/');
  return slash == std::string_view::npos ? id : id.substr(slash + 1);
}

const Screen* firstWithID(const std::vector<Screen>& screens, const std::string& id) {
  for (const Screen& s : screens) {
    if (s.id() == id) return &s;
  }
  return nullptr;
}

// Whether the contact snap pairs `m` with `r`: it moves the line of `m` onto
// the like line of `r`, and the two screens already touch along the side that
// makes such a line meaningful (side by side for horizontal lines, stacked for
// vertical ones).
bool snapPairs(const AlignmentGuide& m, const AlignmentGuide& r, const std::optional<Size>& snap,
               const std::vector<Screen>& screens) {
  if (!snap) return false;
  const double along = m.axis == Axis::vertical ? snap->width : snap->height;
  if (!(std::abs((r.position - m.position) - along) < kSnapAgreement)) return false;
  if (lineName(m.id) != lineName(r.id)) return false;
  const Screen* ms = firstWithID(screens, m.screenID);
  const Screen* rs = firstWithID(screens, r.screenID);
  if (ms == nullptr || rs == nullptr) return false;
  const bool sideBySide = m.axis == Axis::horizontal;
  for (const auto& face : ContactAlignmentDrag::faces(ms->frame, rs->frame)) {
    if (face.horizontalNormal == sideBySide) return true;
  }
  return false;
}

}  // namespace

std::vector<AlignmentGuide> make(const std::vector<Screen>& screens,
                                 const std::set<std::string>& movingIDs, double scale,
                                 bool contactOnly) {
  auto isMoving = [&](const std::string& id) { return movingIDs.count(id) > 0; };
  std::vector<Frame> moving;
  std::vector<Frame> resting;
  for (const Screen& s : screens) (isMoving(s.id()) ? moving : resting).push_back(s.frame);
  if (moving.empty()) return {};

  if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
  const double distance =
      contactOnly ? ContactAlignmentOptions::selected().distance : kFreeDistance;
  const double tolerance = distance / scale;
  std::optional<Size> snap;
  if (contactOnly) snap = MouseAlignmentSnap::candidate(moving, resting, resting, tolerance);

  std::vector<AlignmentGuide> guides;
  guides.reserve(screens.size() * 6);
  for (const Screen& s : screens) addGuides(guides, s);

  const double reach = tolerance <= kExact ? kExact : tolerance;
  for (AlignmentGuide& m : guides) {
    if (!isMoving(m.screenID)) continue;
    for (AlignmentGuide& r : guides) {
      if (isMoving(r.screenID) || r.axis != m.axis) continue;
      if (contactOnly && !snapPairs(m, r, snap, screens)) continue;
      const double d = std::abs(m.position - r.position);
      if (!(d <= reach)) continue;
      m.matching = r.matching = true;
      if (d <= kExact) m.exact = r.exact = true;
    }
  }

  if (contactOnly) return guides;
  std::vector<AlignmentGuide> shown;
  for (AlignmentGuide& g : guides) {
    if (g.kind == Kind::center || g.matching) shown.push_back(std::move(g));
  }
  return shown;
}

}  // namespace tw::AlignmentGuides
