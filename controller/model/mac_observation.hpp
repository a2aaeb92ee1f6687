#pragma once

#include <map>
#include <string>
#include <vector>

#include "model/snapshot.hpp"

namespace tw {

// What one read of every Mac found: this Mac's snapshot, the snapshot of
// every Mac whose helper answered (this Mac's first, the others in ascending
// order of their address) and the address of each Mac by device ID, in which
// the empty address marks this Mac.
struct MacObservation {
  Snapshot local;
  std::vector<Snapshot> all;
  std::map<std::string, std::string> addresses;
};

}  // namespace tw
