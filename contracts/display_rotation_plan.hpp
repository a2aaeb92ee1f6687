#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tw {

// The complete argument list that turns one display to `expectedDegrees` and
// leaves every other display as it stands.
struct DisplayRotationPlan {
  std::string targetPersistentID;  // as the listing spells it
  int64_t expectedDegrees = 0;
  std::vector<std::string> arguments;

  friend bool operator==(const DisplayRotationPlan&, const DisplayRotationPlan&) = default;
};

}  // namespace tw
