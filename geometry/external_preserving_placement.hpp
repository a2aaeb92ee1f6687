#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "model/frame.hpp"
#include "model/screen.hpp"

namespace tw::ApplyLayout {

// Makes an arrangement valid while every external monitor stays exactly
// where it is: only the connected built-in displays of Macs with a helper,
// and the screens named in `restoredUnassistedIDs`, move. They are placed one
// at a time beside the screens already fixed, at their `preferred` places
// first (only x and y count) and then at the nearest centred free places,
// backing up when a later screen finds no place. The finished arrangement
// must pass `validate` when `requireConnectedDesk` is set, otherwise the
// editable native-draft check.
//
// Returns the same screens in the same order with only moving frames
// shifted. Fails when no valid arrangement is found within 4096 search steps
// or when the list is longer than the placement searches take on.
Expected<std::vector<Screen>, QuorvaneError> keepingExternals(
    std::vector<Screen> screens, const std::set<std::string>& restoredUnassistedIDs,
    const std::map<std::string, std::vector<Frame>>& preferred, bool requireConnectedDesk);

}  // namespace tw::ApplyLayout
