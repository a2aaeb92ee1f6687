#pragma once

#include <cstdint>
#include <optional>

#include "base/json_coding.hpp"

namespace tw {

// The power mode of a monitor: the power-mode values of MCCS VCP code 0xD6.
// Only these three values are modes; 0, 3, 5 and every larger value are not.
enum class PhysicalPanelPower : uint16_t {
  on = 1,
  standby = 2,
  softOff = 4,
};

inline uint16_t rawValue(PhysicalPanelPower mode) { return static_cast<uint16_t>(mode); }

// The mode of a raw power value, or none for a value that is no mode.
inline std::optional<PhysicalPanelPower> physicalPanelPower(uint64_t raw) {
  switch (raw) {
    case 1:
      return PhysicalPanelPower::on;
    case 2:
      return PhysicalPanelPower::standby;
    case 4:
      return PhysicalPanelPower::softOff;
    default:
      return std::nullopt;
  }
}

namespace json {

// A mode travels as its raw value, a JSON integer.
template <>
struct Coding<PhysicalPanelPower> {
  static PhysicalPanelPower decode(const Json& j) {
    const auto mode = physicalPanelPower(static_cast<uint64_t>(decodeInteger(j, 0, UINT16_MAX)));
    if (!mode) throw DecodeError("expected a power mode 1, 2 or 4");
    return *mode;
  }
  static Json encode(PhysicalPanelPower mode) { return rawValue(mode); }
};

}  // namespace json
}  // namespace tw
