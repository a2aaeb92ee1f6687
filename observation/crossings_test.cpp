#include "observation/crossings.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "model/testing_screens.hpp"
#include "observation/testing_runtime.hpp"
#include "observation/testing_snapshots.hpp"
#include "base/testing_numbers.hpp"

namespace tw::WorldLayout {
namespace {

using testing::kNaN;

using testing::makeScreen;
using testing::makeSnapshot;


using testing::makeEndpoint;

// Two 1000-point squares of two Macs sharing A's whole right edge.
const std::vector<Screen> kSideBySide = {makeScreen("A", "A1", {0, 0, 1000, 1000}),
                                         makeScreen("B", "B1", {1000, 0, 1000, 1000})};

// One crossing tested against one geometry.
struct CrossingCase {
  const char* what;
  Crossing crossing;
  std::vector<Screen> geometry;
  bool expected;
};

TEST(CrossingsTest, LinksGiveOneTextPerContactWhateverTheOrder) {
  const Crossing ab = {makeEndpoint("A", "A1", "right", 0.5), makeEndpoint("B", "B1", "left", 0.25)};
  const Crossing ba = {ab[1], ab[0]};
  const Crossing cd = {makeEndpoint("C", "C1", "top", 0), makeEndpoint("D", "D1", "bottom", 1)};
  const struct {
    const char* what;
    std::vector<Crossing> input;
    std::vector<std::string> expected;
  } cases[] = {
      {"offsets in 65535ths, halves away from zero", {ab}, {"A/A1/right/32768=B/B1/left/16384"}},
      {"ends swapped", {ba}, {"A/A1/right/32768=B/B1/left/16384"}},
      {"offsets differ", {{makeEndpoint("A", "A1", "right", 0.5), makeEndpoint("B", "B1", "left", 0.75)}},
       {"A/A1/right/32768=B/B1/left/49151"}},
      {"links sorted", {cd, ba}, {"A/A1/right/32768=B/B1/left/16384", "C/C1/top/0=D/D1/bottom/65535"}},
      {"a rounded negative zero is 0", {{makeEndpoint("A", "A1", "left", -1e-9)}}, {"A/A1/left/0"}},
      {"malformed links keep whatever endpoints they hold",
       {{}, {ab[1], ab[0], makeEndpoint("A", "A2", "top", 0)}},
       {"", "A/A1/right/32768=A/A2/top/0=B/B1/left/16384"}},
  };
  for (const auto& c : cases) EXPECT_EQ(links(c.input), c.expected) << c.what;
}

TEST(CrossingsTest, CrossingFitsGeometryOnlyOnTheSharedStretch) {
  std::vector<Screen> lowered = kSideBySide;
  lowered[1].frame.y = 500;  // shares A's right edge from 500 to 1000
  std::vector<Screen> apart = kSideBySide;
  apart[1].frame.x = 1002;

  const CrossingCase cases[] = {
      {"both ends at the middle", {makeEndpoint("A", "A1", "right", 0.5), makeEndpoint("B", "B1", "left", 0.5)}, kSideBySide, true},
      {"7 points apart (at most 12)", {makeEndpoint("A", "A1", "right", 0.5), makeEndpoint("B", "B1", "left", 0.507)}, kSideBySide,
       true},
      {"20 points apart", {makeEndpoint("A", "A1", "right", 0.5), makeEndpoint("B", "B1", "left", 0.52)}, kSideBySide, false},
      {"offset beyond the edge", {makeEndpoint("A", "A1", "right", 1.02), makeEndpoint("B", "B1", "left", 1)}, kSideBySide, false},
      {"offset not a number", {makeEndpoint("A", "A1", "right", kNaN), makeEndpoint("B", "B1", "left", 0.5)}, kSideBySide, false},
      {"three endpoints",
       {makeEndpoint("A", "A1", "right", 0.5), makeEndpoint("B", "B1", "left", 0.5), makeEndpoint("B", "B1", "left", 0.5)},
       kSideBySide,
       false},
      {"edge other than the contact's", {makeEndpoint("A", "A1", "left", 0.5), makeEndpoint("B", "B1", "right", 0.5)}, kSideBySide,
       false},
      {"display missing from the geometry", {makeEndpoint("A", "A1", "right", 0.5), makeEndpoint("B", "B2", "left", 0.5)},
       kSideBySide, false},
      {"screens 2 points apart", {makeEndpoint("A", "A1", "right", 0.5), makeEndpoint("B", "B1", "left", 0.5)}, apart, false},
      {"on the shared stretch", {makeEndpoint("A", "A1", "right", 0.75), makeEndpoint("B", "B1", "left", 0.25)}, lowered, true},
      {"A's end outside the shared stretch", {makeEndpoint("A", "A1", "right", 0.25), makeEndpoint("B", "B1", "left", 0)}, lowered,
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(crossingFitsGeometry(c.crossing, c.geometry), c.expected) << c.what;
}

TEST(CrossingsTest, CornerCrossingJoinsTouchingCornersThroughEdgeEnds) {
  const Screen a = makeScreen("A", "A1", {0, 0, 100, 100});
  auto withB = [&](double x, double y, const std::string& device = "B") {
    return std::vector<Screen>{a, makeScreen(device, "B1", {x, y, 100, 100})};
  };
  const Crossing corner = {makeEndpoint("A", "A1", "right", 1), makeEndpoint("B", "B1", "left", 0)};

  const CrossingCase cases[] = {
      {"corners touch", corner, withB(100, 100), true},
      {"corners 2^-7 apart", corner, withB(100.0078125, 100), true},
      {"corners 2^-6 apart", corner, withB(100.015625, 100), false},
      {"corners 1 point apart", corner, withB(101, 100), false},
      {"offset not an edge end", {makeEndpoint("A", "A1", "right", 0.999), makeEndpoint("B", "B1", "left", 0)}, withB(100, 100),
       false},
      {"edges not opposite", {makeEndpoint("A", "A1", "right", 1), makeEndpoint("B", "B1", "top", 0)}, withB(100, 100), false},
      {"screens in edge contact", {makeEndpoint("A", "A1", "right", 1), makeEndpoint("B", "B1", "left", 1)}, withB(100, 0), false},
      {"one device", {makeEndpoint("A", "A1", "right", 1), makeEndpoint("A", "B1", "left", 0)}, withB(100, 100, "A"), false},
      {"display missing", corner, {a}, false},
      {"three endpoints", {corner[0], corner[1], corner[1]}, withB(100, 100), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isCornerCrossing(c.crossing, c.geometry), c.expected) << c.what;
}

TEST(CrossingsTest, SameCrossingsComparesContactsNotOffsets) {
  // A has two displays stacked; B's tall display touches both.
  const std::vector<Screen> geometry = {makeScreen("A", "A1", {0, 0, 1000, 500}),
                                        makeScreen("A", "A2", {0, 500, 1000, 500}),
                                        makeScreen("B", "B1", {1000, 0, 1000, 1000})};
  const Crossing upper = {makeEndpoint("A", "A1", "right", 0.5), makeEndpoint("B", "B1", "left", 0.25)};
  const Crossing upperMoved = {makeEndpoint("A", "A1", "right", 0.25), makeEndpoint("B", "B1", "left", 0.125)};
  const Crossing upperReversed = {upper[1], upper[0]};
  const Crossing lower = {makeEndpoint("A", "A2", "right", 0.5), makeEndpoint("B", "B1", "left", 0.75)};
  const Crossing unfit = {makeEndpoint("A", "A1", "right", 0.5), makeEndpoint("B", "B1", "left", 0.9)};

  const struct {
    const char* what;
    std::vector<Crossing> a, b;
    std::optional<std::vector<Screen>> geometry;
    bool expected;
  } cases[] = {
      {"both empty, no geometry", {}, {}, std::nullopt, true},
      {"one each, no geometry", {upper}, {upper}, std::nullopt, false},
      {"different counts", {upper}, {upper, lower}, geometry, false},
      {"offsets differ", {upper, lower}, {lower, upperMoved}, geometry, true},
      {"ends swapped", {upper}, {upperReversed}, geometry, true},
      {"another display", {upper}, {lower}, geometry, false},
      {"a crossing that does not fit", {upper}, {unfit}, geometry, false},
      {"a repeat leaves the other list's crossing unmatched", {upper, upper}, {upper, lower}, geometry, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sameCrossings(c.a, c.b, c.geometry), c.expected) << c.what;
    EXPECT_EQ(sameCrossings(c.b, c.a, c.geometry), c.expected) << c.what << " (swapped)";
  }
  // The texts tell moved offsets apart where the comparison does not.
  EXPECT_NE(links({upper}), links({upperMoved}));
}

// Mac A's display A1 lies at (−1000, 200) in A's own coordinates and at the
// origin of the geometry, with Mac B's display along its right edge. A live
// region one point deep covers that whole edge.
struct LiveEdges {
  Snapshot source;
  std::vector<Screen> geometry;
  std::vector<Crossing> active;
};

LiveEdges liveEdges() {
  Screen a1 = makeScreen("A", "A1", {0, 0, 1000, 1000});
  a1.localFrame = {-1000, 200, 1000, 1000};
  Snapshot source = makeSnapshot("A", {a1});
  source.runtimeRegions = {LiveEdgeRegion{{"A", "A1"}, "right", {-1, 200, 1, 1000}}};
  return {source,
          {a1, makeScreen("B", "B1", {1000, 0, 1000, 1000})},
          {{makeEndpoint("A", "A1", "right", 0.5), makeEndpoint("B", "B1", "left", 0.5)}}};
}

TEST(CrossingsTest, SupportedCurrentCrossingsNeedRegionsAndCrossingsToBackEachOther) {
  auto regions = [](LiveEdges& f) -> std::vector<LiveEdgeRegion>& { return *f.source.runtimeRegions; };
  auto rect = [&](LiveEdges& f) -> std::vector<double>& { return regions(f)[0].rect; };
  // B's display split in two, both along A1's right edge.
  auto splitB = [](LiveEdges& f) {
    f.geometry[1].frame.height = 500;
    f.geometry.push_back(makeScreen("B", "B2", {1000, 500, 1000, 500}));
    f.active = {{makeEndpoint("A", "A1", "right", 0.25), makeEndpoint("B", "B1", "left", 0.5)}};
  };
  const struct {
    const char* what;
    std::function<void(LiveEdges&)> change;
    bool expected;
  } cases[] = {
      {"region and crossing back each other", nullptr, true},
      {"no active crossing", [](LiveEdges& f) { f.active.clear(); }, false},
      {"regions unknown", [](LiveEdges& f) { f.source.runtimeRegions.reset(); }, false},
      {"no region", [&](LiveEdges& f) { regions(f).clear(); }, false},
      {"region of another Mac", [&](LiveEdges& f) { regions(f)[0].id.device = "B"; }, false},
      {"region on an unknown display", [&](LiveEdges& f) { regions(f)[0].id.display = "A9"; }, false},
      {"region with three numbers", [&](LiveEdges& f) { rect(f).pop_back(); }, false},
      {"region with a number that is not finite", [&](LiveEdges& f) { rect(f)[1] = kNaN; }, false},
      {"region of zero width", [&](LiveEdges& f) { rect(f)[2] = 0; }, false},
      {"region off the edge line", [&](LiveEdges& f) { rect(f)[0] = -10; }, false},
      {"region on an unknown edge", [&](LiveEdges& f) { regions(f)[0].edge = "middle"; }, false},
      {"another region 1 point wide on the free left edge",
       [&](LiveEdges& f) { regions(f).push_back({{"A", "A1"}, "left", {-1000, 200, 1, 1000}}); }, true},
      {"another region 3 points wide astride the left edge",
       [&](LiveEdges& f) { regions(f).push_back({{"A", "A1"}, "left", {-1001.5, 200, 3, 1000}}); }, false},
      {"crossing that does not fit", [](LiveEdges& f) { f.active[0][1].anchor.offset = 0.9; }, false},
      {"region short of the contact by 1.5 points at each end",
       [&](LiveEdges& f) { rect(f) = {-1, 201.5, 1, 997}; }, true},
      {"region short of the contact by 2.5 points at the start",
       [&](LiveEdges& f) { rect(f) = {-1, 202.5, 1, 997.5}; }, false},
      {"region covering half the contact", [&](LiveEdges& f) { rect(f) = {-1, 200, 1, 500}; }, false},
      {"region meeting a second display of B without a crossing", splitB, false},
      {"a crossing for each display of B",
       [&](LiveEdges& f) {
         splitB(f);
         f.active.push_back({makeEndpoint("B", "B2", "left", 0.5), makeEndpoint("A", "A1", "right", 0.75)});
       },
       true},
      {"a contact with neither region nor crossing is not examined",
       [&](LiveEdges& f) {
         splitB(f);
         rect(f) = {-1, 200, 1, 500};
       },
       true},
  };
  for (const auto& c : cases) {
    LiveEdges f = liveEdges();
    if (c.change) c.change(f);
    EXPECT_EQ(supportedCurrentCrossings(f.source, f.geometry, f.active), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace tw::WorldLayout
