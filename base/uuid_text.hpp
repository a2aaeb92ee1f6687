#pragma once

// The one test of what a UUID text is. Identifiers that become file names or
// cross a process boundary are checked here first, and a path is built only
// from one fixed case of the text: on a case-sensitive file system a
// lower-case copy of an identifier must not name another file.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

enum class UuidCase {
  either,  // hexadecimal digits of either case, mixed included
  upper,   // digits "0"-"9" and "A"-"F" only
  lower,   // digits "0"-"9" and "a"-"f" only
};

// 36 characters: 8-4-4-4-12 hexadecimal digits joined by hyphens, in the case
// asked for. Braces, URN prefixes, white space and the 32-digit form are
// refused.
bool isUuidText(std::string_view text, UuidCase letters = UuidCase::either);

// The upper-case (or lower-case) form of a UUID text given in either case;
// nothing for any other text.
std::optional<std::string> upperCaseUuid(std::string_view text);
std::optional<std::string> lowerCaseUuid(std::string_view text);

// The text of a version-4 UUID made of 16 bytes: byte 6 gets version 4 and
// byte 8 the RFC 4122 variant, then 8-4-4-4-12 digits in upper case, or in
// lower case for any other choice.
std::string version4UuidText(std::array<uint8_t, 16> bytes, UuidCase letters);

}  // namespace tw
