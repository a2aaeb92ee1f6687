#include "monitors/monitor_brightness_ramp.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/rounding.hpp"
#include "monitors/monitor_ddc.hpp"

namespace tw {
namespace {

constexpr int kHalvings = 24;

// One coordinate of the curve at parameter `s`, between the control values `a` and `b`.
double bezier(double s, double a, double b) {
  const double r = 1 - s;
  return 3 * r * r * s * a + 3 * r * s * s * b + s * s * s;
}

struct Step {
  double time = 0;
  int raw = 0;
};

// The values of a ramp from raw `start` to raw `target`, each in its time
// slot; slots that would not change the value are left out.
std::vector<Step> steps(int start, int target) {
  std::vector<Step> steps;
  for (int j = 1; j <= MonitorBrightnessRamp::maximumWrites; ++j) {
    const double t = static_cast<double>(j) / MonitorBrightnessRamp::maximumWrites;
    const double eased = j == MonitorBrightnessRamp::maximumWrites ? 1 : MonitorBrightnessRamp::progress(t);
    const int raw = static_cast<int>(roundHalfAwayFromZero(start + (target - start) * eased));
    if (raw == start || (!steps.empty() && raw == steps.back().raw)) continue;
    steps.push_back({t * MonitorBrightnessRamp::duration, raw});
  }
  if (steps.empty()) steps.push_back({0, target});
  return steps;
}

}  // namespace

double MonitorBrightnessRamp::progress(double t) {
  const double x = std::isnan(t) ? 0 : std::clamp(t, 0.0, 1.0);
  if (x == 0 || x == 1) return x;
  double low = 0;
  double high = 1;
  for (int i = 0; i < kHalvings; ++i) {
    const double middle = (low + high) / 2;
    if (bezier(middle, curve.x1, curve.x2) < x) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return bezier((low + high) / 2, curve.y1, curve.y2);
}

Expected<MonitorBrightnessRamp::Result, MonitorError> MonitorBrightnessRamp::run(
    double from, double to, uint16_t maximum, std::optional<double> startedAt, const std::function<double()>& now,
    const std::function<void(double)>& pause, const std::function<bool()>& interrupted,
    const std::function<Expected<void, MonitorError>(uint16_t)>& send) {
  const int start = MonitorDDC::value(from, maximum);
  const int target = MonitorDDC::value(to, maximum);
  const std::vector<Step> plan = steps(start, target);
  const double began = startedAt ? *startedAt : now();
  const double range = maximum;
  int written = start;
  int writes = 0;
  size_t i = 0;
  while (i < plan.size()) {
    if (interrupted()) return Result{written / range, (target - written) / range, true, writes};
    const double elapsed = std::max(0.0, now() - began);
    size_t k = i;
    while (k + 1 < plan.size() && plan[k + 1].time <= elapsed) ++k;
    // A late ramp jumps to the last step that is due instead of replaying.
    const double wait = plan[k].time - elapsed;
    if (wait > sendAhead) {
      pause(std::min(wait, maximumPause));
      i = k;
      continue;
    }
    if (auto sent = send(static_cast<uint16_t>(plan[k].raw)); !sent) return Unexpected{sent.error()};
    written = plan[k].raw;
    ++writes;
    i = k + 1;
  }
  return Result{written / range, 0, false, writes};
}

}  // namespace tw
