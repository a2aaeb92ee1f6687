#include "observation/corroborated_runtime_graph.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "model/testing_screens.hpp"
#include "observation/physical_presentation.hpp"
#include "observation/testing_runtime.hpp"

namespace tw::WorldLayout {
namespace {

using testing::consistentRuntimeMac;
using testing::makePrimaryScreen;
using testing::placedAt;
using testing::shiftedView;

// A (the source) could not read its runtime topology but still reports its
// candidate crossings and live regions; B reads its topology, and its runtime
// space lies 50 points right of A's.
struct CorroborationDesk {
  Snapshot a;
  Snapshot b;
};

CorroborationDesk corroborationDesk() {
  const std::vector<Screen> view = {makePrimaryScreen("A", "A1", {0, 0, 1000, 1000}),
                                    placedAt(makePrimaryScreen("B", "B1", {0, 0, 1000, 1000}), {1000, 0, 1000, 1000})};
  CorroborationDesk desk{consistentRuntimeMac("A", view), consistentRuntimeMac("B", shiftedView(view, 50, 0))};
  desk.a.runtimeTopologyAvailable = false;
  desk.a.runtimeCandidateLinks = std::move(desk.a.runtimeLinks);
  desk.a.runtimeLinks.reset();
  return desk;
}

TEST(CorroboratedRuntimeGraphTest, AcceptsTheArrangementEveryMacBacks) {
  const CorroborationDesk desk = corroborationDesk();
  const auto graph = corroboratedRuntimeGraph(desk.a, {desk.b});
  ASSERT_TRUE(graph.has_value());
  EXPECT_EQ(graph->geometry, physicalPresentation(desk.a, {desk.b}));
  const std::map<std::string, std::vector<Crossing>> byOwner = {{"A", *desk.a.runtimeCandidateLinks},
                                                                {"B", *desk.b.runtimeLinks}};
  EXPECT_EQ(graph->byOwner, byOwner);
}

TEST(CorroboratedRuntimeGraphTest, RefusesWhatSomeMacDoesNotBack) {
  const struct {
    const char* what;
    std::function<void(CorroborationDesk&)> change;
  } cases[] = {
      {"every topology known",
       [](CorroborationDesk& d) {
         d.a.runtimeTopologyAvailable = true;
         d.a.runtimeLinks = d.a.runtimeCandidateLinks;
       }},
      {"A's topology unreported, B's known", [](CorroborationDesk& d) { d.a.runtimeTopologyAvailable.reset(); }},
      {"A asleep", [](CorroborationDesk& d) { d.a.displaysAsleep = true; }},
      {"A's sleep not reported", [](CorroborationDesk& d) { d.a.displaysAsleep.reset(); }},
      {"a presentation of the source's screens alone",
       [](CorroborationDesk& d) {
         std::swap(d.a, d.b);  // B, topology known and now the source, stands alone
         d.a.runtimeLinks->clear();
         d.a.runtimeRegions->clear();
       }},
      {"candidate crossings with an empty region list", [](CorroborationDesk& d) { d.a.runtimeRegions->clear(); }},
      {"B's view 3 points off once aligned", [](CorroborationDesk& d) { (*d.b.runtimeFrames)[1].frame.y += 3; }},
  };
  for (const auto& c : cases) {
    CorroborationDesk desk = corroborationDesk();
    c.change(desk);
    EXPECT_EQ(corroboratedRuntimeGraph(desk.a, {desk.b}), std::nullopt) << c.what;
  }
}

}  // namespace
}  // namespace tw::WorldLayout
