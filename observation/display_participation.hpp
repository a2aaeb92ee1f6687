#pragma once

#include <vector>

#include "model/snapshot.hpp"

// Which Macs and which screens take part in an observation. Virtual displays
// have no place in the physical arrangement: they, the links and live edge
// regions that touch them vanish from every snapshot, and a Mac whose only
// displays are virtual drops out altogether.
namespace tw::DisplayParticipation {

struct Context {
  Snapshot source;                // the snapshot whose view leads the observation
  std::vector<Snapshot> helpers;  // the snapshots of the Macs taking part
};

// When no Mac reports a connected, helper-served virtual display of its own,
// the inputs come back as they are (order and repeats kept, nothing copied).
// Otherwise one cleaned snapshot per Mac (a later one of the same device wins,
// the source over any helper) for every Mac that is not virtual-only, sorted
// by device; a virtual-only source gives way to the first of them that still
// has local screens.
Context context(Snapshot source, std::vector<Snapshot> helpers);

}  // namespace tw::DisplayParticipation
