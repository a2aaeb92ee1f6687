#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tw {

// What a controller and a Mac's helper exchange about screen rotation.
struct DisplayRotationContract {
  static constexpr std::string_view capability = "screen-rotation-v1";
  static constexpr std::string_view read = "screenRotation";
  static constexpr std::string_view write = "changeScreenRotation";
  static constexpr std::array<int64_t, 4> angles = {0, 90, 180, 270};
};

}  // namespace tw
