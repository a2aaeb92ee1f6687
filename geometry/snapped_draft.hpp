#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "model/screen.hpp"

namespace tw::ApplyLayout {

// Closes the gaps of a draft so that it becomes one valid, connected
// arrangement. The dragged screens (those moved since `baseline`) are first
// recovered as at the end of a drag; when the draft still does not hold, it
// splits into groups that hang together, the most established group stays
// where it is and the others attach to it block by block, across Macs too.
// A helperless Mac's screens always move as one block with its disconnected
// ones; disconnected screens of other Macs never move and are never covered.
//
// `anchorDevice` breaks ties in favour of keeping that Mac's group in place.
// Returns the same screens in the same order with shifted frames, or, in the
// order checked: the rectangle check's refusal, a helperless Mac's screens
// pulled apart (that Mac's name first), or no attachment found within 4096
// search steps.
Expected<std::vector<Screen>, QuorvaneError> snappedDraft(std::vector<Screen> draft,
                                                          const std::vector<Screen>& baseline,
                                                          const std::optional<std::string>& anchorDevice);

}  // namespace tw::ApplyLayout
