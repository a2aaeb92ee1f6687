#pragma once

#include <string>
#include <string_view>

namespace tw {

// The profile selected when no preferences are stored, and the file name of a
// profile whose name keeps no character.
inline constexpr std::string_view defaultProfileName = "내 책상";

// The name a profile's file takes: the letters, marks and numbers of the
// profile name, its spaces, hyphen-minus and low line, in order, taken from
// its canonical form so that one profile never becomes two files.
std::string profileFileName(std::string_view profileName);

// A name for which a profile target can exist: not empty, and equal to its own
// file name under canonical equivalence.
bool isStorableProfileName(std::string_view profileName);

// Whether `text` is valid UTF-8 made only of scalars a file name keeps
// (letters, marks, numbers, spaces, hyphen-minus and low line), as it is,
// without canonical folding. Empty text passes.
bool keepsOnlyFileNameScalars(std::string_view text);

}  // namespace tw
