#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "app/power/mac_power_field.hpp"
#include "app/power/mac_power_settings_draft.hpp"

namespace tw {

// The timeline laid out in points: seconds grow linearly to the right up to
// the end of the timed range, and a gap at the right end holds the never
// position where a timer that is off is drawn.
struct MacPowerTimelineCanvas {
  static constexpr double manualGap = 28;

  // A width or scale that can lay anything out: finite and above zero.
  static bool positiveFinite(double value);

  struct Tick {
    int64_t seconds = 0;
    double x = 0;
    bool major = false;

    friend bool operator==(const Tick&, const Tick&) = default;
  };

  // A closed range of x, both ends included.
  struct Range {
    double lower = 0;
    double upper = 0;
  };

  std::map<MacPowerField, double> positions;
  double width = 0;

  // The second at which each event happens by itself; an event that does not
  // has no entry.
  static std::map<MacPowerField, double> times(const MacPowerSettingsDraft& draft);
  // Points per second, 0 for a width that is not a finite number above 0.
  static double scale(double width);
  static double timedWidth(double width);
  // Every field placed for a viewport of that width; empty with width 0 when
  // the viewport or the scale is not a finite number above 0.
  static MacPowerTimelineCanvas layout(const std::map<MacPowerField, double>& times, double viewport, double scale);
  // The major ticks at the timer stops that lie within `width` and `visible`.
  static std::vector<Tick> ticks(double scale, double width, Range visible);
};

}  // namespace tw
