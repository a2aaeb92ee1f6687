#include "observation/runtime_crossings.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "model/testing_screens.hpp"
#include "observation/testing_runtime.hpp"
#include "observation/testing_snapshots.hpp"

namespace tw::WorldLayout {
namespace {

using testing::makeEndpoint;
using testing::makeRegion;
using testing::makeScreen;

// The crossing keys in the order they come, so that tests see the order too.
std::optional<std::vector<std::string>> keysInOrder(const std::optional<std::vector<Crossing>>& crossings) {
  if (!crossings) return std::nullopt;
  std::vector<std::string> keys;
  for (const auto& c : *crossings) keys.push_back(links({c}).front());
  return keys;
}

using Keys = std::optional<std::vector<std::string>>;

// Mac A's display A1 with Mac B left of it; frames and local frames agree.
const Screen kRegionA1 = makeScreen("A", "A1", {0, 0, 1000, 1000});
const std::vector<Screen> kStackedNeighbours = {kRegionA1, makeScreen("B", "B1", {-500, 0, 500, 500}),
                                                makeScreen("B", "B2", {-500, 500, 500, 500})};
const std::vector<Screen> kTallNeighbour = {kRegionA1, makeScreen("B", "B1", {-500, 0, 500, 1000})};

// An L of A's displays: A1 with A2 above it reaching further right, and B1
// right of A1 and under A2's overhang; and the same mirrored left to right.
const std::vector<Screen> kLShape = {makeScreen("A", "A1", {0, 0, 100, 100}),
                                     makeScreen("A", "A2", {0, -100, 200, 100}),
                                     makeScreen("B", "B1", {100, 0, 100, 100})};
const std::vector<Screen> kMirroredLShape = {makeScreen("A", "A1", {100, 0, 100, 100}),
                                             makeScreen("A", "A2", {0, -100, 200, 100}),
                                             makeScreen("B", "B1", {0, 0, 100, 100})};

TEST(RuntimeCrossingsTest, RegionsGiveTheCrossingsTheyLeadAcross) {
  const auto leftStrip = makeRegion("A", "A1", "left", {0, 0, 1, 1000});
  // Two mirrored displays of A in one place, reporting one region each.
  std::vector<Screen> mirrored = kTallNeighbour;
  mirrored.push_back(makeScreen("A", "A1m", {0, 0, 1000, 1000}));
  std::vector<Screen> twoMacs = kStackedNeighbours;
  twoMacs[2].device = "C";
  const Screen cornerA = makeScreen("A", "A1", {0, 0, 100, 100});
  const std::vector<Screen> corner = {cornerA, makeScreen("B", "B1", {100, 100, 100, 100})};
  const Crossing cornerCrossing = {makeEndpoint("A", "A1", "right", 1), makeEndpoint("B", "B1", "left", 0)};

  const struct {
    const char* what;
    std::vector<Screen> geometry;
    std::vector<LiveEdgeRegion> regions;
    std::vector<Crossing> ignorable;
    Keys expected;
  } cases[] = {
      {"one region along two stacked neighbours", kStackedNeighbours, {leftStrip}, {},
       std::vector<std::string>{"A/A1/left/16384=B/B1/right/32768", "A/A1/left/49151=B/B2/right/32768"}},
      {"contact 2 points past the region", kTallNeighbour, {makeRegion("A", "A1", "left", {0, 2, 1, 998})}, {},
       std::vector<std::string>{"A/A1/left/32768=B/B1/right/32768"}},
      {"contact 3 points past the region", kTallNeighbour, {makeRegion("A", "A1", "left", {0, 3, 1, 997})}, {},
       std::nullopt},
      {"no regions", kTallNeighbour, {}, {}, std::vector<std::string>{}},
      {"a region of another device among good ones", kTallNeighbour,
       {leftStrip, makeRegion("B", "B1", "right", {499, 0, 1, 1000})}, {}, std::nullopt},
      {"a rect of three numbers", kTallNeighbour, {makeRegion("A", "A1", "left", {0, 0, 1})}, {}, std::nullopt},
      {"a rect of width 0", kTallNeighbour, {makeRegion("A", "A1", "left", {0, 0, 0, 1000})}, {}, std::nullopt},
      {"a region 3 points deep", kTallNeighbour, {makeRegion("A", "A1", "left", {0, 0, 3, 1000})}, {}, std::nullopt},
      {"an edge that is none of the four", kTallNeighbour, {makeRegion("A", "A1", "middle", {0, 0, 1, 1000})}, {},
       std::nullopt},
      {"a region on an edge without a neighbour", kTallNeighbour, {makeRegion("A", "A1", "right", {999, 0, 1, 1000})},
       {}, std::nullopt},
      {"mirrored displays reporting one region", mirrored, {leftStrip, makeRegion("A", "A1m", "left", {0, 0, 1, 1000})},
       {}, std::nullopt},
      {"one region spanning displays of two Macs", twoMacs, {leftStrip}, {}, std::nullopt},
      {"the same crossing from two regions comes out once", kTallNeighbour,
       {leftStrip, makeRegion("A", "A1", "left", {0, 0, 2, 1000})}, {},
       std::vector<std::string>{"A/A1/left/32768=B/B1/right/32768"}},
      {"a 2 x 2 region at an ignorable corner", corner, {makeRegion("A", "A1", "right", {99, 99, 2, 2})},
       {cornerCrossing}, std::vector<std::string>{}},
      {"the same region with no ignorable corner", corner, {makeRegion("A", "A1", "right", {99, 99, 2, 2})}, {},
       std::nullopt},
      {"a wide region across an L's corner, confirmed on the other edge", kLShape,
       {makeRegion("A", "A1", "right", {100, 0, 100, 100}), makeRegion("A", "A2", "bottom", {100, -1, 100, 1})}, {},
       std::vector<std::string>{"A/A1/right/32768=B/B1/left/32768", "A/A2/bottom/49151=B/B1/top/32768"}},
      {"the wide region alone", kLShape, {makeRegion("A", "A1", "right", {100, 0, 100, 100})}, {}, std::nullopt},
      {"the mirrored L, sliced at its far side", kMirroredLShape,
       {makeRegion("A", "A1", "left", {0, 0, 100, 100}), makeRegion("A", "A2", "bottom", {0, -1, 100, 1})}, {},
       std::vector<std::string>{"A/A1/left/32768=B/B1/right/32768", "A/A2/bottom/16384=B/B1/top/32768"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keysInOrder(runtimeCrossings(c.regions, "A", c.geometry, c.ignorable)), c.expected) << c.what;
  }
}

TEST(RuntimeCrossingsTest, OrthogonalSliceIsOnePointAlongTheContactEdge) {
  const auto wide = makeRegion("A", "A1", "right", {100, 0, 100, 100});
  const auto thin = makeRegion("A", "A2", "bottom", {100, -1, 100, 1});
  EXPECT_EQ(orthogonalRegionSlice(wide, {wide, thin}, "A", kLShape), (Frame{100, 0, 1, 100}));
  EXPECT_EQ(orthogonalRegionSlice(thin, {wide, thin}, "A", kLShape), std::nullopt) << "already a strip";
  EXPECT_EQ(orthogonalRegionSlice(wide, {wide, thin}, "B", kLShape), std::nullopt) << "not the owner's";

  auto shortThin = thin;
  shortThin.rect = {100, -1, 50, 1};  // does not cover its contact
  EXPECT_EQ(orthogonalRegionSlice(wide, {wide, shortThin}, "A", kLShape), std::nullopt);
}

// Mac M (B here) reports a runtime link to display A0 of Mac A, which A has
// replaced by A1 in the same place; the regions of both Macs show the contact
// with A1.
struct StalePeerDesk {
  Snapshot a;
  Snapshot b;
  std::vector<Screen> geometry;
};

StalePeerDesk stalePeerDesk() {
  const Screen a1 = makeScreen("A", "A1", {0, 0, 1000, 1000});
  const Screen b1 = testing::placedAt(makeScreen("B", "B1", {0, 0, 1000, 1000}), {1000, 0, 1000, 1000});
  StalePeerDesk desk{testing::consistentRuntimeMac("A", {a1, b1}), testing::consistentRuntimeMac("B", {a1, b1}),
                     {a1, b1}};
  Screen a0 = a1;
  a0.uuid = "A0";
  desk.b.runtimeFrames = {a0, b1};
  desk.b.runtimeLinks = {{makeEndpoint("B", "B1", "left", 0.5), makeEndpoint("A", "A0", "right", 0.5)}};
  return desk;
}

TEST(RuntimeCrossingsTest, StalePeerLinksAreRefreshedOnlyWhenThePeerConfirms) {
  const struct {
    const char* what;
    std::function<void(StalePeerDesk&)> change;
    Keys expected;
  } cases[] = {
      {"the stale link confirmed by A", nullptr, std::vector<std::string>{"A/A1/right/32768=B/B1/left/32768"}},
      {"every link current",
       [](StalePeerDesk& d) {
         d.b.runtimeFrames = d.geometry;
         d.b.runtimeLinks = {{makeEndpoint("B", "B1", "left", 0.5), makeEndpoint("A", "A1", "right", 0.5)}};
       },
       std::nullopt},
      {"A reports no live regions", [](StalePeerDesk& d) { d.a.runtimeRegions->clear(); }, std::nullopt},
      {"A's runtime links lack the contact", [](StalePeerDesk& d) { d.a.runtimeLinks->clear(); }, std::nullopt},
      {"A without runtime topology", [](StalePeerDesk& d) { d.a.runtimeTopologyAvailable = false; }, std::nullopt},
      {"B's record of A's displays up to date", [](StalePeerDesk& d) { d.a.localScreens[0].uuid = "A0"; },
       std::nullopt},
      {"B's link does not fit its own runtime frames",
       [](StalePeerDesk& d) { (*d.b.runtimeLinks)[0][0].anchor.edge = "top"; }, std::nullopt},
      {"B reports more links than its regions give",
       [](StalePeerDesk& d) { d.b.runtimeLinks->push_back(d.b.runtimeLinks->front()); }, std::nullopt},
  };
  for (const auto& c : cases) {
    StalePeerDesk desk = stalePeerDesk();
    if (c.change) c.change(desk);
    const SnapshotMap snapshots = {{"A", &desk.a}, {"B", &desk.b}};
    EXPECT_EQ(keysInOrder(refreshStalePeerLinks(desk.b, snapshots, desk.geometry)), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace tw::WorldLayout
