#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desk/display_identity_catalog.hpp"
#include "model/screen.hpp"
#include "model/snapshot.hpp"
#include "observation/observed_layout.hpp"

// One observed arrangement of every Mac's screens, merged from the snapshots
// the Macs report. Snapshots are taken by value so that a caller that no
// longer needs them moves them in and nothing is copied; nothing here fails.
namespace tw::WorldLayout {

// The observation of the Macs that take part (virtual displays left out),
// in the coordinate space of `referenceDevice`. The caller's catalog is read,
// never changed.
ObservedLayout observe(Snapshot source, std::vector<Snapshot> helpers, const DisplayIdentityCatalog& identities);

// The device whose origin is (0, 0) in the observed layout.
std::string referenceDevice(Snapshot source, std::vector<Snapshot> helpers);

// The physical presentation of the Macs that take part, or none.
std::optional<std::vector<Screen>> presentationObservation(Snapshot source, std::vector<Snapshot> helpers);

// The merge for Macs already chosen: the runtime observation first, then the
// placement by links around the source, with the runtime geometry's frames
// where the runtime view could be trusted.
ObservedLayout observePhysical(Snapshot source, std::vector<Snapshot> helpers,
                               const DisplayIdentityCatalog& identities);

// Places every Mac by the source's links, each link's two endpoints touching,
// rounded to whole points; screens of Macs without a helper come from the
// snapshots' global screens. `reliable` is always true.
ObservedLayout observeEffective(const Snapshot& source, const std::vector<Snapshot>& helpers,
                                const DisplayIdentityCatalog& identities);

}  // namespace tw::WorldLayout
