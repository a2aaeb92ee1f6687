#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lab/routing_report_writer.hpp"
#include "model/anchor.hpp"
#include "model/frame.hpp"
#include "routing/geometry/routing_display.hpp"

namespace tw {

// One placement of the fixture window that the window position test tried.
struct RoutingWindowPosition {
  int64_t index = 0;
  Frame requested;                   // the target corner with the window's starting size
  std::optional<Frame> observed;     // where the window lies afterwards; none when unreadable
  std::optional<std::string> error;  // after a failed move only

  // `observed` is null when absent; `error` is left out then.
  RoutingReportRow toJson() const;
};

// What the window position test found.
struct RoutingWindowPositionResult {
  bool ok = false;  // no failure, the window moved back, and two positions taken
  std::vector<RoutingWindowPosition> positions;
  Frame original;
  bool restored = false;
  std::optional<std::string> error;

  RoutingReportRow toJson() const;
};

namespace RoutingWindowPositionTest {

// The room a display must leave around the window to take it.
inline constexpr double marginX = 40;
inline constexpr double marginY = 80;

inline constexpr const char* noRoom = "테스트 창을 안전하게 배치할 공간이 없습니다.";
inline constexpr const char* restorePrefix = "원위치 복구: ";

// The top-left corners, in native coordinates, that a window of
// `width` × `height` is sent to: on the local displays (by native x, then
// y) with room for it, once at 0.3 and once at 0.65 of the free width of
// the only one, else at the middle of each of the first two. Empty when no
// display has room.
std::vector<Point> targets(const std::vector<RoutingDisplay>& displays, const std::string& localDeviceID,
                           double width, double height);

}  // namespace RoutingWindowPositionTest

}  // namespace tw
