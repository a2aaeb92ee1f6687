#include "observation/display_connection_observation.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "observation/testing_snapshots.hpp"

namespace tw::DisplayConnectionObservation {
namespace {

using testing::makeSnapshot;

// An awake Mac that reports its runtime topology.
Snapshot awake(const std::string& device) {
  Snapshot s = makeSnapshot(device, {});
  s.runtimeTopologyAvailable = true;
  s.displaysAsleep = false;
  return s;
}

TEST(DisplayConnectionObservationTest, DetachedAwakeOwnersNeedAnAwakeUnplacedMac) {
  struct Inputs {
    ObservedLayout observed{{}, true, true, {"A"}};
    Snapshot source = awake("A");
    std::vector<Snapshot> helpers = {awake("A"), awake("H")};
  };
  const struct {
    const char* what;
    std::function<void(Inputs&)> change;
    std::set<std::string> expected;
  } cases[] = {
      {"awake, reporting topology, not placed", nullptr, {"H"}},
      {"the source is never reported", [](Inputs& in) { in.observed.positionedDevices.clear(); }, {"H"}},
      {"unreliable observation", [](Inputs& in) { in.observed.reliable = false; }, {}},
      {"source topology unavailable", [](Inputs& in) { in.source.runtimeTopologyAvailable = false; }, {}},
      {"source topology unknown", [](Inputs& in) { in.source.runtimeTopologyAvailable.reset(); }, {}},
      {"helper topology unknown", [](Inputs& in) { in.helpers[1].runtimeTopologyAvailable.reset(); }, {}},
      {"helper asleep", [](Inputs& in) { in.helpers[1].displaysAsleep = true; }, {}},
      {"helper sleep not reported", [](Inputs& in) { in.helpers[1].displaysAsleep.reset(); }, {}},
      {"helper placed", [](Inputs& in) { in.observed.positionedDevices.insert("H"); }, {}},
  };
  for (const auto& c : cases) {
    Inputs in;
    if (c.change) c.change(in);
    EXPECT_EQ(detachedAwakeOwners(in.observed, in.source, in.helpers), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace tw::DisplayConnectionObservation
