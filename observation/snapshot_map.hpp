#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/snapshot.hpp"
#include "observation/crossings.hpp"

// The working views that the runtime tests share: one snapshot per Mac, the
// crossings each Mac stands by, and which Macs a list of crossings joins.
namespace tw::WorldLayout {

// One snapshot per Mac by device identifier, in ascending device order so
// that every walk over it repeats. The snapshots stay where they are.
using SnapshotMap = std::map<std::string, const Snapshot*>;

// The helpers in list order (a later one of a device replaces an earlier
// one), then the source under its own device (replacing any helper of it).
SnapshotMap snapshotMap(const Snapshot& source, const std::vector<Snapshot>& helpers);

// The map's snapshots in its order.
std::vector<const Snapshot*> snapshotsOf(const SnapshotMap& map);

// The crossings a Mac stands by: its runtime links when its runtime topology
// is available, otherwise the candidate links it could still read.
const std::optional<std::vector<Crossing>>& activeCrossings(const Snapshot& snapshot);

// The devices that `crossings` join to `start`: `passes` times over the list
// in order, each crossing touching the set adding all its endpoints' devices.
std::set<std::string> reachOver(const std::string& start, const std::vector<Crossing>& crossings, size_t passes);

std::set<std::string> devicesOf(const std::vector<Screen>& screens);
std::set<std::string> idsOf(const std::vector<Screen>& screens);

}  // namespace tw::WorldLayout
