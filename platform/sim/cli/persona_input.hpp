#pragma once

#include <optional>
#include <string>

namespace tw::platform::sim {

// The one line a persona reads from standard input (a password for `sudo -S`
// or `sysadminctl ... -password -`): at most 4,096 bytes up to the first line
// feed, which is not part of it. Read one byte at a time, so that nothing
// meant for a later reader of the same input is taken. None at end of input
// before any byte, or past the limit. The caller wipes the text.
std::optional<std::string> readPersonaSecretLine(int fd);

}  // namespace tw::platform::sim
