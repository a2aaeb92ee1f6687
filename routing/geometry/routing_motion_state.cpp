#include "routing/geometry/routing_motion_state.hpp"

#include <algorithm>
#include <cmath>

#include "routing/geometry/routing_geometry.hpp"

namespace tw {
namespace {

constexpr char kStateMismatch[] = "포인터 위치와 화면 설정이 일치하지 않습니다.";
constexpr char kLeftTheDisplays[] = "포인터가 확인된 화면 밖으로 이동했습니다.";

// The display `id` of this Mac, when the point lies on its native frame,
// edges included.
const RoutingDisplay* localDisplayHolding(const std::vector<RoutingDisplay>& displays, const std::string& id,
                                          Point point, const std::string& localDeviceID) {
  const auto found = std::find_if(displays.begin(), displays.end(), [&](const RoutingDisplay& display) {
    return display.id == id && display.deviceID == localDeviceID;
  });
  if (found == displays.end()) return nullptr;
  const Frame& n = found->nativeFrame;
  const bool inside = point.x >= n.x && point.x <= n.maxX() && point.y >= n.y && point.y <= n.maxY();
  return inside ? &*found : nullptr;
}

}  // namespace

Expected<RoutingMotionStep, QuorvaneError> RoutingMotionState::advance(Point delta,
                                                                       const std::vector<RoutingDisplay>& displays,
                                                                       const std::string& localDeviceID) {
  if (auto valid = RoutingGeometry::validate(displays); !valid) return Unexpected{valid.error()};
  if (!std::isfinite(delta.x) || !std::isfinite(delta.y) || !std::isfinite(point.x) || !std::isfinite(point.y) ||
      !localDisplayHolding(displays, screenID, point, localDeviceID)) {
    return Unexpected{QuorvaneError(kStateMismatch)};
  }
  RoutingDecision decision = RoutingGeometry::route(screenID, point, delta, displays, localDeviceID);
  std::string nextScreen = screenID;
  Point next{point.x + delta.x, point.y + delta.y};
  if (const Point* held = decision.heldPoint()) {
    next = *held;
  } else if (const RoutingTransition* passage = decision.passage()) {
    nextScreen = passage->targetID;
    next = passage->nativePoint;
  }
  if (!localDisplayHolding(displays, nextScreen, next, localDeviceID)) return Unexpected{QuorvaneError(kLeftTheDisplays)};
  screenID = std::move(nextScreen);
  point = next;
  return RoutingMotionStep{next, std::move(decision)};
}

}  // namespace tw
