#include "remote/relay/remote_whole_number.hpp"

#include <cmath>
#include <limits>

namespace tw {

std::optional<int64_t> remoteWholeNumber(const RemoteJSON::Value& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    const uint64_t number = value.get<uint64_t>();
    if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(number);
  }
  if (!value.is_number_float()) return std::nullopt;
  const double number = value.get<double>();
  // -2^63 is exact as a double, 2^63 is the first value past the range.
  constexpr double kLimit = 9'223'372'036'854'775'808.0;
  if (!std::isfinite(number) || number != std::trunc(number) || number < -kLimit || number >= kLimit) {
    return std::nullopt;
  }
  return static_cast<int64_t>(number);
}

}  // namespace tw
