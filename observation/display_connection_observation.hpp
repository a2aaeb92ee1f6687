#pragma once

#include <set>
#include <string>
#include <vector>

#include "model/snapshot.hpp"
#include "observation/observed_layout.hpp"

// The Macs whose screens were detached while awake: they report a live
// arrangement and say they are awake, yet received no position.
namespace tw::DisplayConnectionObservation {

// Empty unless the observation is reliable and the source's runtime topology
// is available; otherwise the helpers other than the source with runtime
// topology available, `displaysAsleep` present and false, and no position in
// `observed`.
std::set<std::string> detachedAwakeOwners(const ObservedLayout& observed, const Snapshot& source,
                                          const std::vector<Snapshot>& helpers);

}  // namespace tw::DisplayConnectionObservation
