#pragma once

#include <optional>
#include <vector>

#include "model/screen.hpp"
#include "model/snapshot.hpp"

namespace tw::WorldLayout {

// When the cross-Mac connection returns: the desk's screens at the frames of
// the runtime geometry that now holds more screens than the last reliable,
// connected observation (`previous`, this Mac's snapshot among them), in this
// Mac's own display coordinates. Given only when every Mac is awake before
// and now, its own displays have not changed, its runtime view is validated
// and backed by its live regions, the grown views agree within 2 points, and
// the crossings join every Mac to this one. Absent otherwise.
std::optional<std::vector<Screen>> connectionReturnObservation(const Snapshot& source,
                                                               const std::vector<Snapshot>& helpers,
                                                               const std::vector<Snapshot>& previous);

}  // namespace tw::WorldLayout
