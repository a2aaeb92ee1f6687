#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::platform {

// The upper-case form of a canonical UUID text (8-4-4-4-12 hexadecimal
// digits, either case), or nothing for any other text.
std::optional<std::string> canonicalUuid(std::string_view text);

}  // namespace tw::platform
