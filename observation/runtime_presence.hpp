#pragma once

#include <set>
#include <string>
#include <vector>

#include "model/snapshot.hpp"

// What the Macs' reports say about who takes part in the cross-Mac
// arrangement at run time. Only a report whose runtime topology is available
// counts as evidence.
namespace tw {

// The devices of every endpoint of every runtime link reported by a snapshot
// whose runtime topology is available.
std::set<std::string> runtimeLinkedDevices(const std::vector<Snapshot>& snapshots);
std::set<std::string> runtimeLinkedDevices(const std::vector<const Snapshot*>& snapshots);

// The snapshot's runtime topology is available and it reports runtime links
// and live edge regions, both present and empty: its Mac shows no trace of
// its own in the runtime arrangement (others may still link to it).
bool reportsEmptyRuntime(const Snapshot& snapshot);

}  // namespace tw
