#pragma once

#include <set>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "model/screen.hpp"

namespace tw::ApplyLayout {

// Brings back a draft after the user let go of dragged screens. A draft that
// already holds for every Mac comes back as it is; otherwise the external
// monitors are kept in place if that gives a valid draft, and failing that
// the dragged connected screens of one Mac with a helper move together to the
// nearest place centred beside another screen of that Mac.
//
// `movingIDs` holds the `Screen.id` of every dragged screen. Returns the same
// screens in the same order with only frame origins changed. The rectangle
// check's refusal comes back as it is; any other failure is the one message
// that this Mac's screens have no place to connect.
Expected<std::vector<Screen>, QuorvaneError> recoveredDraft(std::vector<Screen> draft,
                                                            const std::set<std::string>& movingIDs);

}  // namespace tw::ApplyLayout
