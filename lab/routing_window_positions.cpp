#include "lab/routing_window_positions.hpp"

#include <algorithm>
#include <utility>

#include "lab/routing_probe.hpp"

namespace tw {

namespace {

RoutingReportRow windowTestFrameOrNull(const std::optional<Frame>& frame) {
  return frame ? reportFrame(*frame) : RoutingReportRow(nullptr);
}

RoutingReportRow windowTestTextOrNull(const std::optional<std::string>& text) {
  return text ? RoutingReportRow(*text) : RoutingReportRow(nullptr);
}

}  // namespace

RoutingReportRow RoutingWindowPosition::toJson() const {
  RoutingReportRow row = {
      {"index", index}, {"requested", reportFrame(requested)}, {"observed", windowTestFrameOrNull(observed)}};
  if (error) row["error"] = *error;
  return row;
}

RoutingReportRow RoutingWindowPositionResult::toJson() const {
  RoutingReportRow rows = RoutingReportRow::array();
  for (const auto& position : positions) rows.push_back(position.toJson());
  return {{"ok", ok},
          {"positions", std::move(rows)},
          {"original", reportFrame(original)},
          {"restored", restored},
          {"error", windowTestTextOrNull(error)}};
}

std::vector<Point> RoutingWindowPositionTest::targets(const std::vector<RoutingDisplay>& displays,
                                                      const std::string& localDeviceID, double width, double height) {
  std::vector<Frame> candidates;
  for (const auto& display : displays) {
    const Frame& frame = display.nativeFrame;
    if (display.deviceID != localDeviceID) continue;
    if (frame.height < height + 2 * marginY || frame.width < width + 2 * marginX) continue;
    candidates.push_back(frame);
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Frame& a, const Frame& b) {
    return a.x != b.x ? a.x < b.x : a.y < b.y;
  });
  const auto at = [&](const Frame& d, double fraction) {
    return Point{d.x + marginX + fraction * (d.width - width - 2 * marginX),
                 d.y + marginY + 0.5 * (d.height - height - 2 * marginY)};
  };
  if (candidates.empty()) return {};
  if (candidates.size() == 1) return {at(candidates[0], 0.3), at(candidates[0], 0.65)};
  return {at(candidates[0], 0.5), at(candidates[1], 0.5)};
}

// Every failure lands in the result and the report; the window goes back to
// where it stood in every case, also when nothing was moved.
RoutingWindowPositionResult RoutingProbe::testWindowPositions() {
  RoutingWindowPositionResult result;
  result.original = fixture_.cachedFrame();
  const Frame& start = result.original;
  append({{"event", "window-test-start"}, {"original", reportFrame(start)}});

  std::optional<std::string> failure;
  std::vector<Point> targets;
  if (auto checked = validateNativeFrames(); !checked) {
    failure = checked.error().message;
  } else {
    targets = RoutingWindowPositionTest::targets(displays_, config_.localDeviceID, start.width, start.height);
    if (targets.empty()) failure = RoutingWindowPositionTest::noRoom;
  }

  for (size_t index = 0; !failure && index < targets.size(); ++index) {
    if (auto checked = validateNativeFrames(); !checked) {
      failure = checked.error().message;
      break;
    }
    RoutingWindowPosition position;
    position.index = static_cast<int64_t>(index);
    position.requested = {targets[index].x, targets[index].y, start.width, start.height};
    const auto moved = fixture_.move({targets[index].x, targets[index].y});
    if (moved) {
      position.observed = *moved;
      result.positions.push_back(position);
      append({{"event", "window-test-position"}, {"result", position.toJson()}});
      continue;
    }
    position.observed = fixture_.readFrame();
    position.error = moved.error().message;
    result.positions.push_back(position);
    append({{"event", "window-test-position-failed"}, {"result", position.toJson()}});
    failure = moved.error().message;
  }

  if (failure) append({{"event", "window-test-failed"}, {"error", *failure}});
  result.error = failure;

  const auto back = fixture_.move({start.x, start.y});
  if (back) {
    result.restored = true;
    append({{"event", "window-test-restored"}, {"requested", reportFrame(start)}, {"observed", reportFrame(*back)}});
  } else {
    const std::string restoreError = RoutingWindowPositionTest::restorePrefix + back.error().message;
    append({{"event", "window-test-restore-failed"},
            {"requested", reportFrame(start)},
            {"observed", windowTestFrameOrNull(fixture_.readFrame())},
            {"error", back.error().message}});
    result.error = failure ? *failure + "; " + restoreError : restoreError;
  }

  result.ok = !failure && result.restored && result.positions.size() == 2;
  append({{"event", "window-test-complete"}, {"result", result.toJson()}});
  return result;
}

}  // namespace tw
