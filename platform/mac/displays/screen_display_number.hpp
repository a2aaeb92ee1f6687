#pragma once

#include <cstdint>
#include <optional>

#include "platform/mac/displays/displays.hpp"

namespace tw::platform {

// The display number under a screen's "NSScreenNumber" when it is an
// unsigned 32-bit integer; none for a text, a fraction, a negative or larger
// number, or none at all.
inline std::optional<uint32_t> screenDisplayNumber(const ScreenEntry& screen) {
  if (!screen.number) return std::nullopt;
  const json::Json& number = *screen.number;
  if (!number.is_number_unsigned() && !(number.is_number_integer() && number.get<int64_t>() >= 0)) return std::nullopt;
  const uint64_t value = number.get<uint64_t>();
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

}  // namespace tw::platform
