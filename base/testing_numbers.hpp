#pragma once

#include <limits>

// The doubles that tests feed to every reader and computation that must
// refuse or survive them.
namespace tw::testing {

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace tw::testing
