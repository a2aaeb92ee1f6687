#pragma once

// Whole-point rounding and the range checks that must precede every
// double-to-32-bit conversion: a plain cast of an out-of-range or NaN double
// is undefined behaviour, and a layout write must never see a wrapped value.

#include <cmath>
#include <cstdint>
#include <optional>

namespace tw {

// Rounds to the nearest whole number, halves away from zero (0.5 → 1, −0.5 → −1).
inline double roundHalfAwayFromZero(double value) { return std::round(value); }

// The rounded value as an Int32, or none when it is not a number or lies
// outside −2147483648…2147483647.
inline std::optional<int32_t> roundedInt32(double value) {
  const double r = std::round(value);
  // Both bounds are exact in double; NaN fails both comparisons.
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) return std::nullopt;
  return static_cast<int32_t>(r);
}

// The rounded value as a UInt32, or none when it is not a number or lies
// outside 0…4294967295.
inline std::optional<uint32_t> roundedUInt32(double value) {
  const double r = std::round(value);
  if (!(r >= 0.0 && r <= 4294967295.0)) return std::nullopt;
  return static_cast<uint32_t>(r);
}

}  // namespace tw
