#pragma once

#include <optional>
#include <vector>

#include "model/screen.hpp"
#include "model/snapshot.hpp"

// Turning screens described in their own Macs' coordinates into one shared
// global space, and deciding whether the cross-Mac arrangement that a Mac
// reports at run time can be trusted. Absent is the only failure: callers
// fall back to their own placement.
namespace tw::WorldLayout {

// Places each screen at the frame `source.globalScreens` gives its id, keeping
// every other field (its `localFrame` included). Absent when an id has no
// single global screen, a number is not finite, a global size is not positive
// or differs from the local size by more than a point, a Mac's screens do not
// move together (within a point of its previous screen's translation), two
// screens overlap, or a Mac is not joined to `source.deviceID` by edge
// contacts. An empty list gives an empty list.
std::optional<std::vector<Screen>> transitionGeometry(const std::vector<Screen>& screens, const Snapshot& source);

// The runtime geometry of `source.runtimeFrames`: each helper Mac's own
// screens placed at the runtime frames, and the runtime records themselves
// for Macs without a helper. Absent when the frames are absent, empty or
// repeat an id, when a helper's displays and sizes (within 0.01 point) differ
// from its runtime frames, when a helper without runtime frames still shows
// any trace in the runtime arrangement, or when `transitionGeometry` refuses.
// `helpers` may include the source itself.
std::optional<std::vector<Screen>> validatedRuntimeGeometry(const Snapshot& source,
                                                            const std::vector<Snapshot>& helpers);
// The same over snapshots held elsewhere, so that callers holding one
// snapshot per Mac in a map need not copy them into a list.
std::optional<std::vector<Screen>> validatedRuntimeGeometry(const Snapshot& source,
                                                            const std::vector<const Snapshot*>& helpers);

}  // namespace tw::WorldLayout
