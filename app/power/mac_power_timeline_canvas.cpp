#include "app/power/mac_power_timeline_canvas.hpp"

#include <algorithm>
#include <cmath>

#include "app/power/mac_power_timeline.hpp"

namespace tw {
namespace {

// `value` clamped to lower … upper; a value that is not a number counts as lower.
double clamped(double value, double lower, double upper) {
  if (std::isnan(value)) return lower;
  return std::min(std::max(value, lower), upper);
}

}  // namespace

bool MacPowerTimelineCanvas::positiveFinite(double value) { return std::isfinite(value) && value > 0; }

std::map<MacPowerField, double> MacPowerTimelineCanvas::times(const MacPowerSettingsDraft& draft) {
  std::map<MacPowerField, double> out;
  if (draft.screenSaverAfter) out[MacPowerField::screenSaver] = static_cast<double>(*draft.screenSaverAfter);
  if (draft.displayOffAfter) out[MacPowerField::displayOff] = static_cast<double>(*draft.displayOffAfter);
  if (const auto at = draft.locksAt()) out[MacPowerField::lock] = static_cast<double>(*at);
  return out;
}

double MacPowerTimelineCanvas::scale(double width) {
  if (!positiveFinite(width)) return 0;
  return timedWidth(width) / static_cast<double>(MacPowerTimeline::maximum);
}

double MacPowerTimelineCanvas::timedWidth(double width) { return std::max(width - manualGap, 1.0); }

MacPowerTimelineCanvas MacPowerTimelineCanvas::layout(const std::map<MacPowerField, double>& times, double viewport,
                                                      double scale) {
  if (!positiveFinite(viewport) || !positiveFinite(scale)) return {};
  MacPowerTimelineCanvas out;
  out.width = viewport;
  for (const auto field : MacPowerFieldInfo::allCases) {
    const auto time = times.find(field);
    if (time == times.end()) {
      out.positions[field] = viewport;
      continue;
    }
    // A lock past the timed range stays at its end, out of the never gap.
    const double upper = field == MacPowerField::lock ? std::max(viewport - manualGap, 1.0) : viewport;
    out.positions[field] = clamped(scale * time->second, 0, upper);
  }
  return out;
}

std::vector<MacPowerTimelineCanvas::Tick> MacPowerTimelineCanvas::ticks(double scale, double width, Range visible) {
  std::vector<Tick> out;
  if (!positiveFinite(scale) || !positiveFinite(width)) return out;
  // The product for the last stop may land a rounding step past the end.
  constexpr double kSlack = 0.000001;
  for (const int64_t seconds : MacPowerTimeline::timerStops) {
    const double x = scale * static_cast<double>(seconds);
    if (x <= width + kSlack && x >= visible.lower && x <= visible.upper) out.push_back({seconds, x, true});
  }
  return out;
}

}  // namespace tw
