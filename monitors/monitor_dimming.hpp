#pragma once

#include "monitors/monitor_gamma_tables.hpp"

namespace tw {

// The software dimming this system applied to one display.
struct MonitorDimming {
  MonitorGammaTables original;  // the tables found before dimming
  MonitorGammaTables applied;   // the tables written
  double level = 1;             // the dimming level that produced `applied`

  // What to dim from: `original` while the display still shows `applied`,
  // otherwise the tables someone else set.
  MonitorGammaTables baseline(const MonitorGammaTables& observed) const;
  // Restoring `original` never overwrites tables another program set.
  bool mayRestore(const MonitorGammaTables& observed) const { return observed == applied; }

  friend bool operator==(const MonitorDimming&, const MonitorDimming&) = default;
};

}  // namespace tw
