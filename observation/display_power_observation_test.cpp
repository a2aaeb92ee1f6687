#include "observation/display_power_observation.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "model/testing_screens.hpp"
#include "observation/testing_snapshots.hpp"

namespace tw::DisplayPowerObservation {
namespace {

using testing::makeScreen;
using testing::makeSnapshot;

// A Mac whose displays sleep and that shows no trace in the live arrangement.
Snapshot asleep(const std::string& device) {
  Snapshot s = makeSnapshot(device, {makeScreen(device, device + "1", {0, 0, 100, 100})});
  s.displaysAsleep = true;
  s.runtimeTopologyAvailable = true;
  s.runtimeLinks.emplace();
  s.runtimeRegions.emplace();
  return s;
}

TEST(DisplayPowerObservationTest, UnavailableOwnersNeedTheWholeEvidence) {
  const std::vector<std::vector<Endpoint>> linkToS = {
      {Endpoint{"L", "L1", {"right", 0.5}}, Endpoint{"S", "S1", {"left", 0.5}}}};
  const struct {
    const char* what;
    std::function<void(Snapshot& s, Snapshot& other)> change;
    std::set<std::string> expected;
  } cases[] = {
      {"asleep with an empty live arrangement", nullptr, {"S"}},
      {"sleep not reported", [](Snapshot& s, Snapshot&) { s.displaysAsleep.reset(); }, {}},
      {"awake", [](Snapshot& s, Snapshot&) { s.displaysAsleep = false; }, {}},
      {"runtime topology unknown", [](Snapshot& s, Snapshot&) { s.runtimeTopologyAvailable.reset(); }, {}},
      {"runtime links unknown", [](Snapshot& s, Snapshot&) { s.runtimeLinks.reset(); }, {}},
      {"runtime regions unknown", [](Snapshot& s, Snapshot&) { s.runtimeRegions.reset(); }, {}},
      {"a runtime link of its own", [](Snapshot& s, Snapshot&) { s.runtimeLinks->emplace_back(); }, {}},
      {"a live region of its own",
       [](Snapshot& s, Snapshot&) { s.runtimeRegions->push_back({{"S", "S1"}, "left", {0, 0, 1, 100}}); }, {}},
      {"linked by another Mac with runtime topology",
       [&](Snapshot&, Snapshot& other) {
         other.runtimeTopologyAvailable = true;
         other.runtimeLinks = linkToS;
       },
       {}},
      {"linked by another Mac without runtime topology",
       [&](Snapshot&, Snapshot& other) { other.runtimeLinks = linkToS; }, {"S"}},
  };
  for (const auto& c : cases) {
    std::vector<Snapshot> helpers = {asleep("S"), makeSnapshot("L", {})};
    if (c.change) c.change(helpers[0], helpers[1]);
    EXPECT_EQ(unavailableOwners(helpers), c.expected) << c.what;
  }
}

TEST(DisplayPowerObservationTest, VisibleLeavesOutOnlyTheUnavailableOwnersScreens) {
  const std::vector<Screen> screens = {makeScreen("B", "B1", {0, 0, 100, 100}),
                                       makeScreen("S", "S1", {100, 0, 100, 100}),
                                       makeScreen("A", "A1", {200, 0, 100, 100})};
  Snapshot awake = asleep("S");
  awake.displaysAsleep = false;

  EXPECT_EQ(visible(screens, {awake}), screens);
  EXPECT_FALSE(hasUnavailableHelper({awake}));
  EXPECT_EQ(visible(screens, {asleep("S")}), (std::vector<Screen>{screens[0], screens[2]}));
  EXPECT_TRUE(hasUnavailableHelper({asleep("S")}));
}

}  // namespace
}  // namespace tw::DisplayPowerObservation
