#pragma once

#include <string>
#include <string_view>

namespace tw {

// True when a UTF-8 text holds nothing once Unicode white space and line
// breaks (U+3000 and the line and paragraph separators included) are trimmed
// from both ends: a name made of spaces names nothing.
bool isBlankText(std::string_view text);

// The text without the Unicode white space and line breaks at its ends.
std::string trimmedText(std::string_view text);

}  // namespace tw
