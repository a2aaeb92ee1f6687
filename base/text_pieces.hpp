#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tw {

// The pieces of `text` between occurrences of `separator`, empty ones
// dropped: how tool output splits into lines and a line into fields.
std::vector<std::string_view> nonEmptyPieces(std::string_view text, char separator);

// The pieces of a UTF-8 text between runs of Unicode white space (line breaks
// included). Invalid UTF-8 becomes U+FFFD.
std::vector<std::string> whiteSpaceSeparatedPieces(std::string_view text);

}  // namespace tw
