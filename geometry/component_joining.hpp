#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "geometry/layout_error.hpp"
#include "model/screen.hpp"

namespace tw::ApplyLayout {

// Makes an arrangement valid by pulling its pieces together before it is
// saved or applied: within each Mac with a helper, screens apart from the
// main group move next to it; then every other Mac moves as a block next to
// `anchorDevice` (or the Mac first in device order); last, disconnected
// screens that overlap the placed ones move out of the way. A helperless Mac
// moves only as a whole. An arrangement that already validates comes back
// unchanged; with `preserveLargeDisplays` the external monitors stay put and
// only built-in displays move (`keepingExternals`).
//
// Returns the same screens in the same order with shifted frames, or the
// first refusal met, validation failures passed on unchanged.
Expected<std::vector<Screen>, LayoutError> connected(std::vector<Screen> screens,
                                                     const std::optional<std::string>& anchorDevice,
                                                     bool preserveLargeDisplays);

}  // namespace tw::ApplyLayout
