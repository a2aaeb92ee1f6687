#include "geometry/connection_group_return.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string_view>

#include "base/text_order.hpp"
#include "geometry/arrangement_validation.hpp"
#include "geometry/display_priority.hpp"
#include "geometry/edge_attachment.hpp"
#include "geometry/external_layout.hpp"

namespace tw::ConnectionGroupReturn {
namespace {

using Group = std::vector<const Screen*>;

bool distinctIDsAndMonitors(const std::vector<Screen>& screens) {
  std::set<std::string> ids;
  std::set<std::string> monitors;
  for (const auto& s : screens) {
    if (!ids.insert(s.id()).second || !monitors.insert(s.physicalID).second) return false;
  }
  return true;
}

const Screen* firstWithID(const std::vector<Screen>& screens, const std::string& id) {
  const auto found = std::find_if(screens.begin(), screens.end(), [&](const Screen& s) { return s.id() == id; });
  return found == screens.end() ? nullptr : &*found;
}

const Screen* inGroup(const Group& group, const std::string& id) {
  const auto found = std::find_if(group.begin(), group.end(), [&](const Screen* s) { return s->id() == id; });
  return found == group.end() ? nullptr : *found;
}

// The target is the observation with other frames, screen for screen.
bool targetMatchesObservation(const std::vector<Screen>& observed, const std::vector<Screen>& target) {
  std::set<std::string> observedIDs;
  for (const auto& s : observed) observedIDs.insert(s.id());
  std::set<std::string> targetIDs;
  for (const auto& t : target) targetIDs.insert(t.id());
  if (observedIDs != targetIDs) return false;
  return std::all_of(target.begin(), target.end(), [&](const Screen& t) {
    const Screen* o = firstWithID(observed, t.id());
    Screen moved = t;
    moved.frame = o->frame;
    return moved == *o;
  });
}

std::map<std::string, Group> byDevice(const std::vector<Screen>& screens) {
  std::map<std::string, Group> groups;
  for (const auto& s : screens) groups[s.device].push_back(&s);
  return groups;
}

bool anyHelper(const Group& group) {
  return std::any_of(group.begin(), group.end(), [](const Screen* s) { return s->helperAvailable; });
}

bool within1(double a, double b) { return std::abs(a - b) <= 1; }

// The shift that puts the group's externals against the monitor's new place
// `x` as they sat against it (`monitor`, in the reference), when the group
// qualifies.
std::optional<Size> groupShift(const std::string& device, const Group& group, const Group& referenceGroup,
                               const std::set<std::string>& originalIdentities,
                               const std::vector<Screen>& observed, const std::vector<Screen>& target) {
  if (group.size() < 2 || anyHelper(group)) return std::nullopt;
  if (referenceGroup.size() != group.size() + 1 || anyHelper(referenceGroup)) return std::nullopt;
  for (const Screen* g : group) {
    const Screen* r = inGroup(referenceGroup, g->id());
    if (r == nullptr || r->physicalID != g->physicalID || builtIn(*r) != builtIn(*g)) return std::nullopt;
    if (!builtIn(*g) && (r->frame.width != g->frame.width || r->frame.height != g->frame.height)) return std::nullopt;
  }

  // The one saved screen of the Mac that is gone from it: the monitor.
  const Screen* monitor = nullptr;
  for (const Screen* r : referenceGroup) {
    if (inGroup(group, r->id()) != nullptr) continue;
    if (monitor != nullptr) return std::nullopt;
    monitor = r;
  }
  if (monitor == nullptr || !monitor->verifiedIdentity || builtIn(*monitor) ||
      originalIdentities.count(monitor->physicalID) == 0) {
    return std::nullopt;
  }
  const auto moved = std::find_if(target.begin(), target.end(), [&](const Screen& t) {
    return t.physicalID == monitor->physicalID && t.device != device && t.helperAvailable && t.verifiedIdentity;
  });
  if (moved == target.end()) return std::nullopt;
  const Screen* seen = firstWithID(observed, moved->id());
  if (seen == nullptr || seen->physicalID != moved->physicalID) return std::nullopt;

  // The externals must still lie as they did in the Mac's own coordinates.
  Group externals;
  std::copy_if(group.begin(), group.end(), std::back_inserter(externals), [](const Screen* s) { return !builtIn(*s); });
  if (externals.empty()) return std::nullopt;
  stableSortByText(externals, [](const Screen* s) { return s->id(); });
  const Screen* f = externals.front();
  const Screen* rf = inGroup(referenceGroup, f->id());
  for (const Screen* k : externals) {
    const Screen* rk = inGroup(referenceGroup, k->id());
    if (!within1(k->localFrame.x - f->localFrame.x, rk->localFrame.x - rf->localFrame.x) ||
        !within1(k->localFrame.y - f->localFrame.y, rk->localFrame.y - rf->localFrame.y)) {
      return std::nullopt;
    }
  }

  std::optional<Size> shift;
  for (const Screen* m : group) {
    if (builtIn(*m)) continue;
    const auto attachment = EdgeAttachment::between(monitor->frame, inGroup(referenceGroup, m->id())->frame);
    if (!attachment) continue;
    const Frame placed = attachment->placing(m->frame, moved->frame);
    const Size candidate{placed.x - m->frame.x, placed.y - m->frame.y};
    if (!shift) {
      shift = candidate;
    } else if (!within1(candidate.width, shift->width) || !within1(candidate.height, shift->height)) {
      return std::nullopt;
    }
  }
  return shift;
}

}  // namespace

bool builtIn(const Screen& screen) {
  if (screen.hardware) return screen.hardware->builtIn;
  static constexpr std::array<std::string_view, 5> kBuiltInNames = {
      "Built-in Retina Display", "Built-in Display", "Color LCD", "내장 Retina 디스플레이", "내장 디스플레이"};
  return DisplayPriority::builtIn(screen) ||
         std::find(kBuiltInNames.begin(), kBuiltInNames.end(), screen.name) != kBuiltInNames.end();
}

std::optional<std::vector<Screen>> proposal(const std::vector<Screen>& observed, const std::vector<Screen>& target,
                                            const std::set<std::string>& original,
                                            const std::vector<Screen>& reference) {
  if (reference.empty() || reference.size() > ApplyLayout::kMaxArrangementScreens ||
      observed.size() > ApplyLayout::kMaxArrangementScreens) {
    return std::nullopt;
  }
  auto connected = [](const std::vector<Screen>& list) {
    return std::all_of(list.begin(), list.end(), [](const Screen& s) { return s.isConnected(); });
  };
  if (!connected(reference) || !connected(observed)) return std::nullopt;
  if (!distinctIDsAndMonitors(reference) || !distinctIDsAndMonitors(observed)) return std::nullopt;
  if (!targetMatchesObservation(observed, target)) return std::nullopt;
  if (!ApplyLayout::validate(reference) || !ApplyLayout::validate(observed)) return std::nullopt;

  const std::set<std::string> originalIdentities = ExternalLayout::identities(original);

  const auto referenceGroups = byDevice(reference);
  std::vector<Screen> proposed = target;
  bool qualified = false;
  for (const auto& [device, group] : byDevice(observed)) {
    const auto referenceGroup = referenceGroups.find(device);
    if (referenceGroup == referenceGroups.end()) continue;
    const auto shift = groupShift(device, group, referenceGroup->second, originalIdentities, observed, target);
    if (!shift) continue;
    for (const Screen* g : group) {
      const std::string id = g->id();
      auto t = std::find_if(proposed.begin(), proposed.end(), [&](const Screen& s) { return s.id() == id; });
      if (t == proposed.end()) return std::nullopt;
      t->frame = g->frame.offset(shift->width, shift->height);
    }
    qualified = true;
  }
  if (!qualified) return std::nullopt;
  return proposed;
}

}  // namespace tw::ConnectionGroupReturn
