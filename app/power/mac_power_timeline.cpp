#include "app/power/mac_power_timeline.hpp"

#include <algorithm>
#include <cmath>

#include "app/power/mac_power_timeline_canvas.hpp"
#include "contracts/mac_power_contract.hpp"

namespace tw {
namespace {

// |a - b| without overflow.
uint64_t distance(int64_t a, int64_t b) {
  return a > b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
               : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
}

}  // namespace

const std::array<int64_t, 12>& MacPowerTimeline::timerStops = MacPowerContract::timers;
const std::array<int64_t, 8>& MacPowerTimeline::lockStops = MacPowerContract::lockDelays;

std::vector<MacPowerTimeline::Node> MacPowerTimeline::nodes(const MacPowerSettingsDraft& draft) {
  const auto& saver = draft.screenSaverAfter;
  const auto& displayOff = draft.displayOffAfter;
  std::vector<Node> out = {
      {MacPowerField::screenSaver, saver, saver && (!displayOff || *saver < *displayOff)},
      {MacPowerField::displayOff, displayOff, displayOff.has_value()},
  };
  static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
  std::stable_sort(out.begin(), out.end(), [](const Node& a, const Node& b) {
    const int64_t left = a.seconds.value_or(kNever);
    const int64_t right = b.seconds.value_or(kNever);
    if (left != right) return left < right;
    return a.field < b.field;
  });
  return out;
}

MacPowerTimeline::LockPosition MacPowerTimeline::lockPosition(const MacPowerSettingsDraft& draft) {
  const auto at = draft.locksAt();
  if (!at) return {};
  return {*at > maximum ? LockPosition::Kind::beyond : LockPosition::Kind::timed, *at};
}

std::optional<int64_t> MacPowerTimeline::nearest(double value, std::span<const int64_t> stops) {
  if (!std::isfinite(value) || stops.empty()) return std::nullopt;
  std::optional<int64_t> best;
  double bestDistance = 0;
  for (const int64_t stop : stops) {
    const double d = std::fabs(static_cast<double>(stop) - value);
    if (!best || d < bestDistance || (d == bestDistance && stop < *best)) {
      best = stop;
      bestDistance = d;
    }
  }
  return best;
}

MacPowerSettingsDraft MacPowerTimeline::stepped(const MacPowerSettingsDraft& draft, MacPowerField field,
                                                int direction) {
  if (direction == 0) return draft;
  const std::span<const int64_t> stops =
      field == MacPowerField::lock ? std::span<const int64_t>(lockStops) : std::span<const int64_t>(timerStops);
  // The candidates are the stops followed by off, at index stops.size().
  const auto current = draft.value(field);
  size_t index = stops.size();
  if (current) {
    index = 0;
    for (size_t i = 1; i < stops.size(); ++i) {
      const uint64_t d = distance(stops[i], *current);
      const uint64_t best = distance(stops[index], *current);
      if (d < best || (d == best && stops[i] < stops[index])) index = i;
    }
  }
  if (direction < 0) {
    index = index == 0 ? 0 : index - 1;
  } else {
    index = std::min(index + 1, stops.size());
  }
  auto out = draft;
  out.set(field, index < stops.size() ? std::optional<int64_t>(stops[index]) : std::nullopt);
  return out;
}

std::map<MacPowerField, double> MacPowerTimeline::positions(const MacPowerSettingsDraft& draft, double width) {
  return MacPowerTimelineCanvas::layout(MacPowerTimelineCanvas::times(draft), width,
                                        MacPowerTimelineCanvas::scale(width))
      .positions;
}

}  // namespace tw
