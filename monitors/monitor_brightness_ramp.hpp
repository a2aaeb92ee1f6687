#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "base/expected.hpp"
#include "monitors/monitor_error.hpp"

namespace tw {

// A brightness change sent to a monitor as a short eased ramp of at most six
// values in a quarter of a second, so that the picture fades instead of
// stepping. The HUD's progress bar runs on the same curve and duration.
struct MonitorBrightnessRamp {
  static constexpr double duration = 0.25;  // seconds
  static constexpr int maximumWrites = 6;   // time slots of one ramp

  // Control points of the cubic Bézier easing curve from (0, 0) to (1, 1).
  struct Curve {
    double x1, y1, x2, y2;
  };
  static constexpr Curve curve{0.42, 0, 0.58, 1};

  // The longest single pause, so that newer input is seen within about 20 ms.
  static constexpr double maximumPause = 0.02;
  // A step this close or closer is sent without waiting.
  static constexpr double sendAhead = 0.0001;

  struct Result {
    double level = 0;      // the last raw value written, over the maximum
    double remaining = 0;  // when interrupted: (target − last written) over the maximum; else 0
    bool interrupted = false;
    int writes = 0;
    friend bool operator==(const Result&, const Result&) = default;
  };

  // The eased progress for a linear time fraction `t` (clamped to 0…1; not a
  // number counts as 0): the curve's y where its x is `t`, found by 24
  // halvings.
  static double progress(double t);

  // Runs one ramp from level `from` to level `to` of a monitor whose maximum
  // is `maximum`, on the caller's thread. `now` gives the uptime, `pause`
  // sleeps, `interrupted` tells of newer input (asked before every step) and
  // `send` writes one raw value; the first failure of `send` ends the ramp
  // and is returned unchanged. The clock starts at `startedAt`, or now.
  static Expected<Result, MonitorError> run(double from, double to, uint16_t maximum, std::optional<double> startedAt,
                                            const std::function<double()>& now,
                                            const std::function<void(double seconds)>& pause,
                                            const std::function<bool()>& interrupted,
                                            const std::function<Expected<void, MonitorError>(uint16_t raw)>& send);
};

}  // namespace tw
