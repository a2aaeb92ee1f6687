#pragma once

#include <string>
#include <string_view>

namespace tw {

// A UTF-8 line without the tabs and Unicode space separators at either end:
// the blanks that platform tools indent and pad their output with, never a
// line break. Invalid UTF-8 becomes U+FFFD.
std::string trimmedHorizontalSpace(std::string_view line);

}  // namespace tw
