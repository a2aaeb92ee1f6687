#pragma once

#include <string>

namespace tw {

// One word for a POSIX shell: inside single quotes nothing is special except
// the quote itself, which is closed, escaped and reopened ("'\''"), so the
// shell hands the text on unchanged.
std::string shellQuoted(const std::string& text);

}  // namespace tw
