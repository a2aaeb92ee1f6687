#include "geometry/component_joining.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>
#include <utility>

#include "base/text_order.hpp"
#include "geometry/apply_layout_move.hpp"
#include "geometry/arrangement_validation.hpp"
#include "geometry/contact_rules.hpp"
#include "geometry/external_preserving_placement.hpp"
#include "geometry/nearest_free_placement.hpp"
#include "geometry/screen_order.hpp"

namespace tw::ApplyLayout {
namespace {

constexpr const char* kDuplicateIdentity = "화면 식별 정보가 겹칩니다. 연결 상태를 다시 확인해 주세요.";
constexpr const char* kUnreadableFrame = "디스플레이 크기와 위치를 확인할 수 없습니다.";
constexpr const char* kNoRoomWithinMac = "화면을 연결할 수 있는 빈 공간을 찾지 못했습니다.";
constexpr const char* kNoRoomBetweenMacs = "Mac 사이의 화면을 연결할 수 있는 빈 공간을 찾지 못했습니다.";
constexpr const char* kNoRoomForDisconnected = "연결이 끊긴 화면을 배치할 빈 공간을 찾지 못했습니다.";

using Group = std::vector<int>;

bool hasDuplicateIdentity(const std::vector<Screen>& screens) {
  std::set<std::string> seen;
  return std::any_of(screens.begin(), screens.end(),
                     [&](const Screen& screen) { return !seen.insert(screen.id()).second; });
}

bool hasReadableFrames(const Screen& screen) {
  const Frame& f = screen.frame;
  const Frame& local = screen.localFrame;
  const double values[] = {f.x, f.y, f.width, f.height, f.maxX(), f.maxY(), local.width, local.height};
  if (!std::all_of(std::begin(values), std::end(values), [](double v) { return std::isfinite(v); })) return false;
  return f.width > 0 && f.height > 0 && local.width > 0 && local.height > 0;
}

// Splits `indexes` into groups that hang together by touching edges, depth
// first in the given order. Overlapping screens say nothing about which of
// them belongs where, so then every screen is a group of its own.
std::vector<Group> components(const Group& indexes, const std::vector<Screen>& screens) {
  for (size_t i = 0; i < indexes.size(); ++i) {
    for (size_t j = i + 1; j < indexes.size(); ++j) {
      if (overlapsBeyondTolerance(screens[indexes[i]].frame, screens[indexes[j]].frame)) {
        std::vector<Group> singles;
        for (int index : indexes) singles.push_back({index});
        return singles;
      }
    }
  }
  std::vector<bool> grouped(indexes.size(), false);
  std::vector<Group> groups;
  auto grow = [&](auto& self, Group& group, size_t from) -> void {
    for (size_t j = 0; j < indexes.size(); ++j) {
      if (grouped[j] || !touches(screens[indexes[from]].frame, screens[indexes[j]].frame)) continue;
      grouped[j] = true;
      group.push_back(indexes[j]);
      self(self, group, j);
    }
  };
  for (size_t i = 0; i < indexes.size(); ++i) {
    if (grouped[i]) continue;
    grouped[i] = true;
    Group group{indexes[i]};
    grow(grow, group, i);
    groups.push_back(std::move(group));
  }
  return groups;
}

// Attaches the pending groups to `base` one at a time, always the one whose
// nearest place is cheapest first, so that a far group can attach to a near
// one placed before it. Fails when no pending group has a place.
//
// Searching every pending group each round costs a cube of the desk's size.
// A group's floor bounds what its search can find; it only falls as the base
// grows, by what the newly attached group offers, so each round searches the
// groups cheapest floor first and stops at the first that cannot beat the
// best found: the same choice, with a search or two per round.
Expected<void, QuorvaneError> attachAll(std::vector<Group> pending, Group& base, std::vector<Screen>& working,
                                        const NearestOptions& options, const char* failure) {
  std::vector<double> floors;
  for (const Group& group : pending) floors.push_back(nearestFloor(group, base, working, options));
  std::vector<size_t> order;
  while (!pending.empty()) {
    order.resize(pending.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t p, size_t q) { return floors[p] < floors[q]; });
    std::optional<Move> best;
    size_t chosen = 0;
    for (size_t n : order) {
      if (best && floors[n] > moveCost(*best)) break;
      auto move = nearest(pending[n], base, working, options);
      if (move && (!best || precedes(*move, *best))) {
        best = std::move(move);
        chosen = n;
      }
    }
    if (!best) return Unexpected{QuorvaneError(failure)};
    translate(*best, working);
    const Group attached = std::move(pending[chosen]);
    base.insert(base.end(), attached.begin(), attached.end());
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(chosen));
    floors.erase(floors.begin() + static_cast<std::ptrdiff_t>(chosen));
    for (size_t n = 0; n < pending.size(); ++n) {
      floors[n] = std::min(floors[n], nearestFloor(pending[n], attached, working, options));
    }
  }
  return {};
}

// The screens of each Mac, the Macs in device order, and what moves as one
// Mac: all of a helperless Mac's screens, otherwise only its connected ones.
struct Desk {
  std::map<std::string, Group> connectedByDevice;
  std::map<std::string, Group> allByDevice;
  std::set<std::string> helperless;
  std::vector<std::string> devices;  // with a connected screen, in device order

  explicit Desk(const std::vector<Screen>& screens) {
    for (int i = 0; i < static_cast<int>(screens.size()); ++i) {
      const Screen& screen = screens[i];
      allByDevice[screen.device].push_back(i);
      if (screen.isConnected()) connectedByDevice[screen.device].push_back(i);
      if (!screen.helperAvailable) helperless.insert(screen.device);
    }
    for (const auto& entry : connectedByDevice) devices.push_back(entry.first);
    devices = inDeviceOrder(std::move(devices), screens);
  }

  const Group& unit(const std::string& device) const {
    return helperless.contains(device) ? allByDevice.at(device) : connectedByDevice.at(device);
  }
};

// Within each Mac with a helper, the screens apart from the one holding the
// main screen move next to it; a helperless Mac must already hold together.
Expected<void, LayoutError> joinWithinMacs(const Desk& desk, std::vector<Screen>& working) {
  for (const std::string& device : desk.devices) {
    const Group members = sorted(desk.connectedByDevice.at(device), working);
    if (desk.helperless.contains(device)) {
      std::vector<Screen> own;
      for (int i : members) own.push_back(working[i]);
      if (auto checked = validateDevice(own, /*requireContact=*/true); !checked) return Unexpected{checked.error()};
      continue;
    }
    const auto primary = std::find_if(members.begin(), members.end(), [&](int i) { return working[i].primary; });
    const int anchor = primary != members.end() ? *primary : members.front();
    std::vector<Group> pending = components(members, working);
    const auto holdsAnchor = [&](const Group& g) { return std::find(g.begin(), g.end(), anchor) != g.end(); };
    const auto baseAt = std::find_if(pending.begin(), pending.end(), holdsAnchor);
    Group base = *baseAt;
    pending.erase(baseAt);
    if (auto joined = attachAll(std::move(pending), base, working, {}, kNoRoomWithinMac); !joined) {
      return Unexpected{joined.error()};
    }
  }
  return {};
}

// Every other Mac moves as a block next to the anchor Mac and the Macs
// joined to it so far, touching through connected screens only.
Expected<void, LayoutError> joinMacs(const Desk& desk, const std::optional<std::string>& anchorDevice,
                                     std::vector<Screen>& working) {
  if (desk.devices.empty()) return {};
  const bool anchorPresent =
      anchorDevice && std::find(desk.devices.begin(), desk.devices.end(), *anchorDevice) != desk.devices.end();
  const std::string anchor = anchorPresent ? *anchorDevice : desk.devices.front();
  Group base = desk.unit(anchor);
  std::vector<Group> pending;
  for (const std::string& device : desk.devices) {
    if (device != anchor) pending.push_back(desk.unit(device));
  }
  NearestOptions liveOnly;
  liveOnly.liveContactsOnly = true;
  if (auto joined = attachAll(std::move(pending), base, working, liveOnly, kNoRoomBetweenMacs); !joined) {
    return Unexpected{joined.error()};
  }
  return {};
}

// Disconnected screens left out of every Mac's unit stay where they are
// unless they overlap what is placed; then they move to the nearest place
// touching it. A helperless Mac's leftovers move together.
Expected<void, LayoutError> placeLeftovers(const Desk& desk, std::vector<Screen>& working) {
  Group placed;
  for (const std::string& device : desk.devices) {
    const Group& unit = desk.unit(device);
    placed.insert(placed.end(), unit.begin(), unit.end());
  }
  const std::set<int> inUnits(placed.begin(), placed.end());
  std::vector<Group> groups;
  for (const auto& [device, all] : desk.allByDevice) {
    Group leftover;
    for (int i : all) {
      if (!inUnits.contains(i)) leftover.push_back(i);
    }
    if (leftover.empty()) continue;
    if (desk.helperless.contains(device)) {
      groups.push_back(sorted(std::move(leftover), working));
    } else {
      for (int i : leftover) groups.push_back({i});
    }
  }
  stableSortByText(groups, [&](const Group& g) { return screenOrderKey(working[g.front()]); });

  for (const Group& group : groups) {
    const bool overlaps = std::any_of(group.begin(), group.end(), [&](int g) {
      return std::any_of(placed.begin(), placed.end(),
                         [&](int p) { return overlapsBeyondTolerance(working[g].frame, working[p].frame); });
    });
    if (overlaps) {
      auto move = nearest(group, placed, working);
      if (!move) return Unexpected{QuorvaneError(kNoRoomForDisconnected)};
      translate(*move, working);
    }
    placed.insert(placed.end(), group.begin(), group.end());
  }
  return {};
}

}  // namespace

Expected<std::vector<Screen>, LayoutError> connected(std::vector<Screen> screens,
                                                     const std::optional<std::string>& anchorDevice,
                                                     bool preserveLargeDisplays) {
  if (screens.empty()) return screens;
  if (hasDuplicateIdentity(screens)) return Unexpected{QuorvaneError(kDuplicateIdentity)};
  if (!std::all_of(screens.begin(), screens.end(), hasReadableFrames)) {
    return Unexpected{QuorvaneError(kUnreadableFrame)};
  }
  auto valid = validate(screens);
  if (valid) return screens;
  // Validation refuses an arrangement too large to search; say why rather
  // than start searches whose work grows with the square of its size.
  if (screens.size() > kMaxArrangementScreens) return Unexpected{valid.error()};
  if (preserveLargeDisplays) {
    auto kept = keepingExternals(std::move(screens), {}, {}, /*requireConnectedDesk=*/true);
    if (!kept) return Unexpected{kept.error()};
    return std::move(*kept);
  }

  const Desk desk(screens);
  std::vector<Screen> working = std::move(screens);
  if (auto step = joinWithinMacs(desk, working); !step) return Unexpected{step.error()};
  if (auto step = joinMacs(desk, anchorDevice, working); !step) return Unexpected{step.error()};
  if (auto step = placeLeftovers(desk, working); !step) return Unexpected{step.error()};
  if (auto checked = validate(working); !checked) return Unexpected{checked.error()};
  return working;
}

}  // namespace tw::ApplyLayout
