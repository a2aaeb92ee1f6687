#include "geometry/planner.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>

#include "base/rounding.hpp"

namespace tw::Planner {
namespace {

constexpr char kNoScreens[] = "연결된 화면이 없습니다.";
constexpr char kTooFarApart[] = "디스플레이 사이의 거리가 너무 큽니다.";

QuorvaneError overlapError(const Screen& first, const Screen& second) {
  return QuorvaneError(first.name + "과 " + second.name + "이 겹칩니다. 겹침을 해소한 뒤 저장해 주세요.");
}

QuorvaneError helperlessError(const Screen& screen) {
  return QuorvaneError(screen.macName + "에는 도우미가 없어 화면을 함께 이동해야 합니다.");
}

// Screens grouped by device, each group in list order; groups in the order
// their devices first appear, so that the visit order is fixed.
std::vector<std::vector<const Screen*>> groupByDevice(const std::vector<Screen>& screens) {
  std::vector<std::vector<const Screen*>> groups;
  std::map<std::string, size_t> slot;
  for (const auto& screen : screens) {
    auto [it, added] = slot.try_emplace(screen.device, groups.size());
    if (added) groups.emplace_back();
    groups[it->second].push_back(&screen);
  }
  return groups;
}

const Screen& referenceOf(const std::vector<const Screen*>& group) {
  auto primary = std::find_if(group.begin(), group.end(), [](const Screen* s) { return s->primary; });
  return primary != group.end() ? **primary : *group.front();
}

// The origins of one Mac's displays relative to its reference display, or the
// refusal of a helperless Mac whose displays did not move together. Sets
// `writable` when every display has a helper to write with.
Expected<std::vector<Origin>, QuorvaneError> planDevice(const std::vector<const Screen*>& group, bool& writable) {
  const Screen& ref = referenceOf(group);
  std::vector<Origin> origins;
  for (const Screen* s : group) {
    const auto x = roundedInt32(s->frame.x - ref.frame.x);
    const auto y = roundedInt32(s->frame.y - ref.frame.y);
    if (!x || !y) return Unexpected{QuorvaneError(kTooFarApart)};
    origins.push_back({s->uuid, *x, *y});
  }
  writable = std::all_of(group.begin(), group.end(), [](const Screen* s) { return s->helperAvailable; });
  if (writable) return origins;
  for (const Screen* s : group) {
    const double driftX = (s->frame.x - ref.frame.x) - (s->localFrame.x - ref.localFrame.x);
    const double driftY = (s->frame.y - ref.frame.y) - (s->localFrame.y - ref.localFrame.y);
    // Written so that a NaN drift fails: it cannot show the displays moved together.
    if (!(std::abs(driftX) <= 1 && std::abs(driftY) <= 1)) return Unexpected{helperlessError(*s)};
  }
  return origins;
}

class DeviceForest {
 public:
  explicit DeviceForest(const std::vector<Screen>& screens) {
    for (const auto& s : screens) parent_.try_emplace(s.device, s.device);
  }
  std::string root(std::string device) const {
    while (parent_.at(device) != device) device = parent_.at(device);
    return device;
  }
  void join(const std::string& child, const std::string& parent) { parent_[child] = parent; }
  size_t components() const {
    std::set<std::string> roots;
    for (const auto& entry : parent_) roots.insert(root(entry.first));
    return roots.size();
  }

 private:
  std::map<std::string, std::string> parent_;
};

}  // namespace

double quantize(double fraction) {
  if (std::isnan(fraction)) return 1;
  if (fraction < 0) return 0;
  if (fraction >= 1) return 1;
  return std::round(fraction * 65535) / 65535;
}

std::optional<std::pair<Anchor, Anchor>> contact(const Frame& a, const Frame& b) {
  const double top = std::max(a.y, b.y);
  const double bottom = std::min(a.maxY(), b.maxY());
  if (bottom - top > 1) {
    const double m = (top + bottom) / 2;
    const double u = quantize((m - a.y) / a.height);
    const double v = quantize((m - b.y) / b.height);
    if (std::abs(a.maxX() - b.x) <= 1) return std::pair{Anchor{"right", u}, Anchor{"left", v}};
    if (std::abs(a.x - b.maxX()) <= 1) return std::pair{Anchor{"left", u}, Anchor{"right", v}};
  }
  const double left = std::max(a.x, b.x);
  const double right = std::min(a.maxX(), b.maxX());
  if (right - left > 1) {
    const double m = (left + right) / 2;
    const double u = quantize((m - a.x) / a.width);
    const double v = quantize((m - b.x) / b.width);
    if (std::abs(a.maxY() - b.y) <= 1) return std::pair{Anchor{"bottom", u}, Anchor{"top", v}};
    if (std::abs(a.y - b.maxY()) <= 1) return std::pair{Anchor{"top", u}, Anchor{"bottom", v}};
  }
  return std::nullopt;
}

Expected<LayoutPlan, LayoutError> plan(const std::vector<Screen>& screens) {
  if (screens.empty()) return Unexpected{QuorvaneError(kNoScreens)};

  for (size_t i = 0; i < screens.size(); ++i) {
    for (size_t j = i + 1; j < screens.size(); ++j) {
      if (screens[i].frame.intersects(screens[j].frame)) return Unexpected{overlapError(screens[i], screens[j])};
    }
  }

  LayoutPlan result;
  for (const auto& group : groupByDevice(screens)) {
    bool writable = false;
    auto origins = planDevice(group, writable);
    if (!origins) return Unexpected{origins.error()};
    if (writable) result.origins[group.front()->device] = std::move(*origins);
  }

  // A spanning forest over the Macs: only the first touching pair, in pair
  // order, between two components becomes a link.
  DeviceForest forest(screens);
  for (size_t i = 0; i < screens.size(); ++i) {
    for (size_t j = i + 1; j < screens.size(); ++j) {
      const Screen& a = screens[i];
      const Screen& b = screens[j];
      if (a.device == b.device) continue;
      const std::string rootA = forest.root(a.device);
      const std::string rootB = forest.root(b.device);
      if (rootA == rootB) continue;
      const auto anchors = contact(a.frame, b.frame);
      if (!anchors) continue;
      result.links.push_back({Endpoint{a.device, a.uuid, anchors->first}, Endpoint{b.device, b.uuid, anchors->second}});
      forest.join(rootB, rootA);
    }
  }
  if (forest.components() > 1) return Unexpected{PlanningError::disconnected};
  return result;
}

}  // namespace tw::Planner
