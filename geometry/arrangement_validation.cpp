#include "geometry/arrangement_validation.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>

#include "base/rounding.hpp"
#include "geometry/contact_rules.hpp"
#include "geometry/native_geometry.hpp"
#include "geometry/planner.hpp"
#include "geometry/screen_order.hpp"
#include "geometry/move_together_error.hpp"

namespace tw::ApplyLayout {
namespace {

constexpr char kUnusableScreens[] = "디스플레이 크기와 식별 정보를 확인할 수 없습니다.";
constexpr char kOverlap[] = "화면이 겹칩니다.";
constexpr char kTooFarApart[] = "디스플레이 사이의 거리가 너무 큽니다.";

bool usableLength(double v) { return std::isfinite(v) && v > 0; }

bool usableRectangles(const Screen& s) {
  return std::isfinite(s.frame.x) && std::isfinite(s.frame.y) && usableLength(s.frame.width) &&
         usableLength(s.frame.height) && usableLength(s.localFrame.width) && usableLength(s.localFrame.height);
}

std::vector<Screen> connectedOf(const std::vector<Screen>& screens) {
  std::vector<Screen> connected;
  std::copy_if(screens.begin(), screens.end(), std::back_inserter(connected),
               [](const Screen& s) { return s.isConnected(); });
  return connected;
}

// Connected screens grouped by device, each group in input order, the groups
// in device order so that which failing Mac is reported never varies.
std::vector<std::vector<Screen>> deviceGroups(const std::vector<Screen>& screens) {
  std::map<std::string, std::vector<Screen>> byDevice;
  std::vector<std::string> devices;
  for (const auto& s : connectedOf(screens)) {
    auto& group = byDevice[s.device];
    if (group.empty()) devices.push_back(s.device);
    group.push_back(s);
  }
  std::vector<std::vector<Screen>> groups;
  for (const auto& device : inDeviceOrder(devices, screens)) groups.push_back(std::move(byDevice[device]));
  return groups;
}

// Repeated passes in input order, each newly reached Mac visible at once.
bool macsJoinedByContact(const std::vector<Screen>& connected) {
  std::set<std::string> devices;
  for (const auto& s : connected) devices.insert(s.device);
  std::set<std::string> reached = {connected.front().device};
  bool added = true;
  while (added) {
    added = false;
    for (const auto& j : connected) {
      if (!reached.contains(j.device)) continue;
      for (const auto& k : connected) {
        if (reached.contains(k.device) || !inContact(j.frame, k.frame)) continue;
        reached.insert(k.device);
        added = true;
      }
    }
  }
  return reached.size() == devices.size();
}

}  // namespace

Expected<void, QuorvaneError> validateDraftRectangles(const std::vector<Screen>& screens) {
  if (screens.size() > kMaxArrangementScreens) return Unexpected{QuorvaneError(kUnusableScreens)};
  std::set<std::string> ids;
  for (const auto& s : screens) {
    if (!ids.insert(s.id()).second) return Unexpected{QuorvaneError(kUnusableScreens)};
  }
  for (const auto& s : screens) {
    if (!usableRectangles(s)) return Unexpected{QuorvaneError(kUnusableScreens)};
  }
  for (size_t i = 0; i < screens.size(); ++i) {
    for (size_t j = i + 1; j < screens.size(); ++j) {
      if (overlapsBeyondTolerance(screens[i].frame, screens[j].frame)) return Unexpected{QuorvaneError(kOverlap)};
    }
  }
  return {};
}

Expected<void, QuorvaneError> validateDevice(const std::vector<Screen>& screens, bool requireContact) {
  const std::vector<Screen> ordered = inScreenOrder(screens);
  if (ordered.empty()) return {};
  auto primary = std::find_if(ordered.begin(), ordered.end(), [](const Screen& s) { return s.primary; });
  const Screen& ref = primary != ordered.end() ? *primary : ordered.front();
  const bool helperless =
      std::any_of(ordered.begin(), ordered.end(), [](const Screen& s) { return !s.helperAvailable; });

  std::vector<Origin> origins;
  for (const auto& s : ordered) {
    const double rawDX = s.frame.x - ref.frame.x;
    const double rawDY = s.frame.y - ref.frame.y;
    const auto dx = roundedInt32(rawDX);
    const auto dy = roundedInt32(rawDY);
    if (!dx || !dy) return Unexpected{QuorvaneError(kTooFarApart)};
    if (helperless) {
      const double driftX = rawDX - (s.localFrame.x - ref.localFrame.x);
      const double driftY = rawDY - (s.localFrame.y - ref.localFrame.y);
      // Written so that a NaN drift fails: it cannot show the screens moved together.
      if (!(std::abs(driftX) <= 1 && std::abs(driftY) <= 1)) {
        return Unexpected{mustMoveTogetherError(s.macName)};
      }
    }
    origins.push_back({s.uuid, *dx, *dy});
  }
  if (!requireContact) return {};
  return NativeGeometry::validate(origins, ordered);
}

Expected<void, QuorvaneError> validateNativeDraft(const std::vector<Screen>& screens, bool editableOnly) {
  if (auto rectangles = validateDraftRectangles(screens); !rectangles) return rectangles;
  for (const auto& group : deviceGroups(screens)) {
    const bool allHelped =
        std::all_of(group.begin(), group.end(), [](const Screen& s) { return s.helperAvailable; });
    if (auto device = validateDevice(group, !editableOnly || allHelped); !device) return device;
  }
  return {};
}

Expected<void, LayoutError> validate(const std::vector<Screen>& screens) {
  if (auto native = validateNativeDraft(screens, false); !native) return Unexpected{native.error()};
  const std::vector<Screen> connected = connectedOf(screens);
  if (connected.empty()) return {};
  if (auto plan = Planner::plan(inScreenOrder(connected)); !plan) return Unexpected{plan.error()};
  if (!macsJoinedByContact(connected)) return Unexpected{PlanningError::disconnected};
  return {};
}

}  // namespace tw::ApplyLayout
