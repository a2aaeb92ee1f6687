#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/screen.hpp"
#include "model/snapshot.hpp"

// How far the cross-Mac arrangement that each Mac reads at run time can be
// trusted for the desk as a whole. Snapshots come from other Macs: bad runtime
// data clears the Mac's links or the run's `reliable`, and nothing fails.
namespace tw::WorldLayout {

struct RuntimeObservation {
  Snapshot source;               // rewritten: its links joined from every Mac's validated runtime links
  std::vector<Snapshot> helpers;  // same length and order as given, each its Mac's rewritten snapshot
  bool reliable = true;           // every Mac's runtime data held together
  std::optional<std::vector<Screen>> geometry;  // the runtime geometry, global frames
};

// Finds one runtime geometry if the Macs' reports establish one and rewrites
// every snapshot so that its `links` and `liveDeviceIDs` come from validated
// runtime data; a Mac whose data does not hold loses its links. Snapshots
// that do not report runtime topology come back unchanged. The snapshots are
// taken by value and rewritten in place.
RuntimeObservation runtimeObservation(Snapshot source, std::vector<Snapshot> helpers);

// One line per snapshot, sorted by device, joined by line feeds: the device,
// its local screens, links, runtime topology state, runtime links, live edge
// regions, geometry fallback and candidate links. Equal reports give equal
// text in every process; the empty list gives the empty text.
std::string signature(const std::vector<Snapshot>& snapshots);

}  // namespace tw::WorldLayout
