#pragma once

#include <set>
#include <string>
#include <vector>

#include "model/screen.hpp"
#include "model/snapshot.hpp"

// The Macs whose displays sleep and whose helper shows no trace of them in
// the live cross-Mac arrangement, so that their screens can be left out of
// what is shown. Anything short of that exact evidence leaves a Mac visible.
namespace tw::DisplayPowerObservation {

// The device IDs of the helpers that report their displays asleep (absent
// does not count), their runtime topology available, runtime links and live
// regions both present and empty, and that no helper with runtime topology
// links to.
std::set<std::string> unavailableOwners(const std::vector<Snapshot>& helpers);

// The screens, in input order, whose device is not an unavailable owner.
std::vector<Screen> visible(const std::vector<Screen>& screens, const std::vector<Snapshot>& helpers);

bool hasUnavailableHelper(const std::vector<Snapshot>& helpers);

}  // namespace tw::DisplayPowerObservation
