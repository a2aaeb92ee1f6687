#pragma once

namespace tw {

// What one relative change did, for the HUD's relative motion.
struct MonitorRelativeSample {
  double baseline = 0;  // the level read from the display before the change
  double target = 0;    // the level after it, as the display can represent it
  bool rebase = false;  // the baseline is not the level this system last set
  friend bool operator==(const MonitorRelativeSample&, const MonitorRelativeSample&) = default;
};

}  // namespace tw
