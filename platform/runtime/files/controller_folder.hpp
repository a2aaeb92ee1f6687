#pragma once

#include <string>
#include <string_view>

namespace tw::platform {

// The per-user folder of the background controller's sockets for the root
// bundle identifier `rootID`: "TarnwickController-<real uid>-<FNV-1a 64 of
// rootID, upper-case hexadecimal without leading zeros>" in /tmp, the same
// in every process of one user. A simulated Mac stands in for a machine of
// its own, so on one (its home is $HOME) the folder lies inside that Mac's
// run folder instead, and two simulated Macs of one account never meet at
// one endpoint. Computed only; the server that listens there makes it.
std::string controllerFolder(std::string_view rootID);

}  // namespace tw::platform
