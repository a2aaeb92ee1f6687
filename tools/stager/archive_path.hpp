#pragma once

#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace tw {

// The rule every name inside an update archive must pass before it may
// become a path on disk: relative, "/"-separated, valid UTF-8, at most 4,096
// bytes and 256 components, and free of anything another file system could
// read as something else (drive separators, wildcards, trailing dots or
// spaces, device names). With `dotsAllowed` the components "." and ".." pass
// (a link's text may climb); names of entries never carry them.
Expected<void> validArchivePath(std::string_view path, bool dotsAllowed);

// `path` in double quotes for an error text: quotation marks and backslashes
// escaped, and every byte that is not part of a printable character written
// as "\x" and two hexadecimal digits, so a hostile name cannot forge or hide
// the text around it.
std::string quoteArchivePath(std::string_view path);

// `name` with each character replaced by one representative of its simple
// case-folding class: two names fold alike exactly when a file system that
// ignores letter case would take them for the same. `name` is valid UTF-8.
std::string foldArchiveName(std::string_view name);

// True when `name` is all ASCII: its fold is then the name with its letters
// lowered, and nothing else.
bool foldsByLowering(std::string_view name);

// `c` folded as an ASCII name's byte is: its letters lowered.
constexpr char lowerArchiveByte(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

}  // namespace tw
