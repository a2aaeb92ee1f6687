#pragma once

#include <vector>

namespace tw {

// One display's gamma transfer tables, in single precision as the platform
// gives and takes them. Equal when all three channels have the same length
// and equal entries.
struct MonitorGammaTables {
  std::vector<float> red;
  std::vector<float> green;
  std::vector<float> blue;

  // Every entry scaled by 0.1 + 0.9 × the level (clamped to 0…1; not a
  // number counts as 0), a factor taken once in single precision, so a
  // dimmed screen never goes black and tables written and read back compare
  // equal bit for bit.
  MonitorGammaTables dimmed(double level) const;

  friend bool operator==(const MonitorGammaTables&, const MonitorGammaTables&) = default;
};

}  // namespace tw
