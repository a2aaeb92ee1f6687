#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/screen.hpp"
#include "model/snapshot.hpp"
#include "observation/crossings.hpp"

namespace tw::WorldLayout {

// The runtime arrangement accepted although some Mac could not read its
// runtime topology, because every Mac's own evidence agrees with it.
struct CorroboratedRuntimeGraph {
  std::vector<Screen> geometry;                         // the physical presentation
  std::map<std::string, std::vector<Crossing>> byOwner;  // each Mac's confirmed active crossings

  friend bool operator==(const CorroboratedRuntimeGraph&, const CorroboratedRuntimeGraph&) = default;
};

// Given only when some Mac reports its runtime topology as unavailable, the
// physical presentation spans every Mac, and each Mac is awake, its validated
// view (aligned on the source's main display) matches the presentation within
// 2 points, and its active crossings and live edge regions back each other.
std::optional<CorroboratedRuntimeGraph> corroboratedRuntimeGraph(const Snapshot& source,
                                                                 const std::vector<Snapshot>& helpers);

}  // namespace tw::WorldLayout
