#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tw {

// The number `text` writes when the whole text is a base-10 integer: an
// optional "+" or "-", then one or more ASCII digits and nothing else. None
// for anything else, and for a number that does not fit 64 bits, so that a
// caller range-checks the value before it converts it further.
std::optional<int64_t> parseDecimalInteger(std::string_view text);

}  // namespace tw
