#include "base/number_text.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace tw {

std::string numberText(double value) {
  // Every NaN reads as one text, whatever its sign and payload bits.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation without a precision is the shortest round-trip form. The
  // longest such text is the smallest subnormal: "0." and 324 digits.
  std::array<char, 400> buffer{};
  const auto [end, error] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  std::string text(buffer.data(), error == std::errc() ? end : buffer.data());
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace tw
