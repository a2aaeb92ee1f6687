#pragma once

#include <optional>
#include <string>

namespace tw {

// The number a user typed into a coordinate field: white space around it is
// dropped (Unicode white space), then the rest must be one decimal number in
// the C form ("." as the only decimal mark, an optional exponent, no
// hexadecimal, no locale). None when it is not, or when it lies beyond the
// range of a double.
std::optional<double> parsedCoordinateText(const std::string& text);

}  // namespace tw
