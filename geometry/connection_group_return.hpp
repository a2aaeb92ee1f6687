#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/screen.hpp"

// Screens coming back to the desk together after a connection change.
namespace tw::ConnectionGroupReturn {

// Whether the screen is a built-in panel: its hardware flag when it carries
// hardware; otherwise its built-in identity, or a name the system gives
// built-in panels, matched exactly.
bool builtIn(const Screen& screen);

// For a helperless Mac whose screens were saved in `reference` together with
// an external monitor that has since moved to a Mac with a helper: `target`
// with the Mac's remaining screens shifted as one group so that its external
// screens sit against the monitor's new place as they sat against it in the
// reference. Only frames change. Nothing when no group qualifies or the
// inputs are not sound (more than 128 screens, repeated ids or monitors, an
// invalid arrangement, a target that is not the observation with other frames).
std::optional<std::vector<Screen>> proposal(const std::vector<Screen>& observed, const std::vector<Screen>& target,
                                            const std::set<std::string>& original,
                                            const std::vector<Screen>& reference);

}  // namespace tw::ConnectionGroupReturn
