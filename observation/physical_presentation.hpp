#pragma once

#include <optional>
#include <vector>

#include "model/screen.hpp"
#include "model/snapshot.hpp"
#include "observation/snapshot_map.hpp"

// The desk as the cross-Mac arrangement shows it, for when the Macs cannot be
// placed by their links: given only when every Mac's own view agrees. Absent
// is the only refusal; callers fall back to their own placement.
namespace tw::WorldLayout {

// The presented screens, `frame` being the presented frame. A Mac alone in
// the arrangement (topology known, no runtime links, no live regions) gives
// its own connected displays at their local frames, or absent, and nothing
// else is tried. Then the source's independent component, if any. Otherwise
// the source's validated runtime geometry, when every Mac's view has the same
// displays, every crossing fits its Mac's view and is confirmed by the Mac at
// its other end, and the crossings join every Mac to the source.
std::optional<std::vector<Screen>> physicalPresentation(const Snapshot& source, const std::vector<Snapshot>& helpers);

// The source's group of Macs, in the source's own runtime coordinates, when
// the Macs form independent groups (at least one sharing no Mac with the
// source's) and every Mac is awake, consistent with its own view and agrees
// within 2 points with each Mac of its group. `owners` holds one snapshot per
// Mac, the source's included.
std::optional<std::vector<Screen>> independentComponentPresentation(const Snapshot& source, const SnapshotMap& owners);

}  // namespace tw::WorldLayout
