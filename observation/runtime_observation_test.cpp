#include "observation/runtime_observation.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "model/testing_screens.hpp"
#include "observation/snapshot_map.hpp"
#include "observation/testing_runtime.hpp"
#include "observation/testing_snapshots.hpp"

namespace tw::WorldLayout {
namespace {

using testing::consistentRuntimeMac;
using testing::makeEndpoint;
using testing::makePrimaryScreen;
using testing::makeScreen;
using testing::makeSnapshot;
using testing::placedAt;

const Snapshot& snapshotOf(const RuntimeObservation& o, const std::string& device) {
  if (o.source.deviceID == device) return o.source;
  for (const auto& h : o.helpers) {
    if (h.deviceID == device) return h;
  }
  throw std::out_of_range(device);
}

std::optional<std::set<std::string>> geometryIDs(const RuntimeObservation& o) {
  if (!o.geometry) return std::nullopt;
  return idsOf(*o.geometry);
}

TEST(RuntimeObservationTest, SnapshotsWithoutRuntimeTopologyComeBackUnchanged) {
  Snapshot a = makeSnapshot("A", {makeScreen("A", "A1", {0, 0, 100, 100})});
  Snapshot b = makeSnapshot("B", {makeScreen("B", "B1", {0, 0, 100, 100})});
  a.links = {{makeEndpoint("A", "A1", "right", 0.5), makeEndpoint("B", "B1", "left", 0.5)}};
  b.links = a.links;
  b.liveDeviceIDs = {"B", "A"};
  b.runtimeLinks = std::vector<Crossing>{{makeEndpoint("B", "B1", "left", 2), makeEndpoint("A", "A1", "right", 0)}};
  const auto observed = runtimeObservation(a, {b, b});
  EXPECT_TRUE(observed.reliable);
  EXPECT_EQ(observed.source.links, a.links);
  EXPECT_EQ(observed.source.liveDeviceIDs, std::nullopt);
  ASSERT_EQ(observed.helpers.size(), 2u);
  for (const auto& h : observed.helpers) {
    EXPECT_EQ(h.links, b.links);
    EXPECT_EQ(h.liveDeviceIDs, b.liveDeviceIDs);
  }
}

// Mac B reads its runtime topology and reports one runtime link to A; A does
// not report any runtime data.
TEST(RuntimeObservationTest, AMacWhoseRuntimeLinksDoNotHoldLosesItsLinks) {
  const Crossing good = {makeEndpoint("B", "B1", "left", 0.5), makeEndpoint("A", "A1", "right", 0.5)};
  const struct {
    const char* what;
    std::function<void(Snapshot&)> change;
    bool valid;
    std::vector<std::string> live = {"A", "B"};
  } cases[] = {
      {"a valid runtime link", nullptr, true},
      {"offset 1.0000001", [](Snapshot& b) { (*b.runtimeLinks)[0][0].anchor.offset = 1.0000001; }, false},
      {"offset not a number",
       [](Snapshot& b) { (*b.runtimeLinks)[0][1].anchor.offset = std::numeric_limits<double>::quiet_NaN(); }, false},
      {"an empty display", [](Snapshot& b) { (*b.runtimeLinks)[0][1].display = ""; }, false},
      {"the edge \"middle\"", [](Snapshot& b) { (*b.runtimeLinks)[0][0].anchor.edge = "middle"; }, false},
      {"both ends on one Mac", [](Snapshot& b) { (*b.runtimeLinks)[0][1].device = "B"; }, false},
      {"three ends", [](Snapshot& b) { (*b.runtimeLinks)[0].push_back((*b.runtimeLinks)[0][0]); }, false},
      {"runtime links absent", [](Snapshot& b) { b.runtimeLinks.reset(); }, false},
      {"topology unknown, regions but no fallback allowed",
       [](Snapshot& b) {
         b.runtimeTopologyAvailable = false;
         b.runtimeRegions = {testing::makeRegion("B", "B1", "left", {0, 0, 1, 100})};
       },
       false},
      {"topology unknown and no regions at all",
       [](Snapshot& b) {
         b.runtimeTopologyAvailable = false;
         b.runtimeRegions = std::vector<LiveEdgeRegion>{};
       },
       true,
       {"B"}},
  };
  for (const auto& c : cases) {
    const Snapshot a = makeSnapshot("A", {makeScreen("A", "A1", {0, 0, 100, 100})});
    Snapshot b = makeSnapshot("B", {makeScreen("B", "B1", {0, 0, 100, 100})});
    b.links = {good};
    b.liveDeviceIDs = {"B", "C"};
    b.runtimeTopologyAvailable = true;
    b.runtimeLinks = {good};
    if (c.change) c.change(b);
    const auto observed = runtimeObservation(a, {b});
    EXPECT_EQ(observed.reliable, c.valid) << c.what;
    const Snapshot& rewritten = observed.helpers.at(0);
    if (c.valid) {
      EXPECT_EQ(rewritten.liveDeviceIDs, c.live) << c.what;
    } else {
      EXPECT_TRUE(rewritten.links.empty()) << c.what;
      EXPECT_EQ(rewritten.liveDeviceIDs, std::nullopt) << c.what;
    }
  }
}

TEST(RuntimeObservationTest, ALinkBetweenTwoMacsWithTopologyMustBeListedByBoth) {
  // Without a runtime geometry the links are compared by key.
  const Crossing ab = {makeEndpoint("A", "A1", "right", 0.5), makeEndpoint("B", "B1", "left", 0.5)};
  Snapshot a = makeSnapshot("A", {makeScreen("A", "A1", {0, 0, 100, 100})});
  Snapshot b = makeSnapshot("B", {makeScreen("B", "B1", {0, 0, 100, 100})});
  for (Snapshot* s : {&a, &b}) s->runtimeTopologyAvailable = true;
  a.runtimeLinks = {ab};
  b.runtimeLinks = {{ab[1], ab[0]}};
  EXPECT_TRUE(runtimeObservation(a, {b}).reliable) << "listed by both, without a geometry";
  b.runtimeLinks->clear();
  EXPECT_FALSE(runtimeObservation(a, {b}).reliable) << "listed by A alone, without a geometry";

  // With a runtime geometry B, which says nothing of the contact, is still valid.
  const std::vector<Screen> view = {makePrimaryScreen("A", "A1", {0, 0, 100, 100}),
                                    placedAt(makePrimaryScreen("B", "B1", {0, 0, 100, 100}), {100, 0, 100, 100})};
  a = consistentRuntimeMac("A", view);
  b = consistentRuntimeMac("B", view);
  EXPECT_TRUE(runtimeObservation(a, {b}).reliable) << "listed by both, with a geometry";
  b.runtimeLinks->clear();
  b.runtimeRegions->clear();
  const auto observed = runtimeObservation(a, {b});
  EXPECT_TRUE(observed.geometry.has_value());
  EXPECT_FALSE(observed.reliable) << "listed by A alone, with a geometry";
}

TEST(RuntimeObservationTest, SourceLinksJoinEveryValidatedRuntimeLink) {
  // A (the source) does not report its topology; B does, with two runtime
  // links towards A; C and D are older Macs that A links to.
  const Crossing b1a = {makeEndpoint("B", "B1", "left", 0.5), makeEndpoint("A", "A1", "right", 0.25)};
  const Crossing b2a = {makeEndpoint("B", "B2", "left", 0.5), makeEndpoint("A", "A1", "right", 0.75)};
  const Crossing ac = {makeEndpoint("A", "A1", "left", 0.5), makeEndpoint("C", "C1", "right", 0.5)};
  const Crossing cd = {makeEndpoint("C", "C1", "left", 0.5), makeEndpoint("D", "D1", "right", 0.5)};
  const Crossing abOld = {makeEndpoint("A", "A1", "right", 0.5), makeEndpoint("B", "B1", "left", 0.5)};
  Snapshot a = makeSnapshot("A", {makeScreen("A", "A1", {0, 0, 100, 100})});
  a.links = {cd, abOld, ac, ac};
  Snapshot b = makeSnapshot("B", {makeScreen("B", "B1", {0, 0, 100, 50}), makeScreen("B", "B2", {0, 50, 100, 50})});
  b.runtimeTopologyAvailable = true;
  b.runtimeLinks = {b2a, b1a, b2a};

  const auto observed = runtimeObservation(a, {b});
  EXPECT_EQ(links(observed.source.links), links({ac, cd, b1a, b2a}));
  std::vector<std::string> orderedKeys;
  for (const auto& link : observed.source.links) orderedKeys.push_back(links({link}).front());
  EXPECT_EQ(orderedKeys, links({ac, cd, b1a, b2a})) << "ordered by key, each once";
  EXPECT_EQ(snapshotOf(observed, "B").liveDeviceIDs, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(observed.source.liveDeviceIDs, std::nullopt);
}

// A1 with C1 below it and B1 to C1's right: A and B meet only at a corner.
// Only A reads its topology, and it lists the corner.
struct CornerDesk {
  Snapshot a;
  Snapshot b;
  Snapshot c;
};

CornerDesk cornerDesk() {
  const Screen a1 = makePrimaryScreen("A", "A1", {0, 0, 100, 100});
  const Screen c1 = placedAt(makePrimaryScreen("C", "C1", {0, 0, 100, 100}), {0, 100, 100, 100});
  const Screen b1 = placedAt(makePrimaryScreen("B", "B1", {0, 0, 100, 100}), {100, 100, 100, 100});
  CornerDesk desk{makeSnapshot("A", {a1}), makeSnapshot("B", {placedAt(b1, b1.localFrame)}),
                  makeSnapshot("C", {placedAt(c1, c1.localFrame)})};
  desk.a.runtimeFrames = {a1, b1, c1};
  desk.a.runtimeTopologyAvailable = true;
  desk.a.runtimeLinks = {{makeEndpoint("A", "A1", "right", 1), makeEndpoint("B", "B1", "left", 0)}};
  return desk;
}

TEST(RuntimeObservationTest, CornerTouchesCountOnlyWhereCrossingsAlsoJoinTheMacs) {
  CornerDesk lone = cornerDesk();
  const auto refused = runtimeObservation(lone.a, {lone.b, lone.c});
  EXPECT_EQ(refused.geometry, std::nullopt) << "the corner is A and B's only connection";

  CornerDesk joined = cornerDesk();
  joined.c.runtimeCandidateLinks = {
      {makeEndpoint("C", "C1", "top", 0.5), makeEndpoint("A", "A1", "bottom", 0.5)},
      {makeEndpoint("C", "C1", "right", 0.5), makeEndpoint("B", "B1", "left", 0.5)}};
  const auto observed = runtimeObservation(joined.a, {joined.b, joined.c});
  EXPECT_EQ(geometryIDs(observed), (std::set<std::string>{"A/A1", "B/B1", "C/C1"}));
  EXPECT_TRUE(observed.reliable);
  EXPECT_EQ(*snapshotOf(observed, "A").runtimeLinks, std::vector<Crossing>{}) << "the corner dropped";
  EXPECT_EQ(snapshotOf(observed, "A").liveDeviceIDs, std::vector<std::string>{"A"});
}

// A (the source) sees B and C; B and C, which cannot read their topology but
// may fall back on their geometry, also see D, which has no helper.
struct WideDesk {
  Snapshot a;
  Snapshot b;
  Snapshot c;
};

WideDesk wideDesk(double cSeesDLower) {
  auto at = [](const std::string& device, double x, double y) {
    return placedAt(makePrimaryScreen(device, device + "1", {0, 0, 1000, 1000}), {x, y, 1000, 1000});
  };
  const std::vector<Screen> near = {at("A", 0, 0), at("B", 1000, 0), at("C", 0, 1000)};
  std::vector<Screen> far = near;
  far.push_back(at("D", 2000, 0));
  std::vector<Screen> farFromC = far;
  farFromC.back().frame.y += cSeesDLower;
  WideDesk desk{consistentRuntimeMac("A", near), consistentRuntimeMac("B", far), consistentRuntimeMac("C", farFromC)};
  for (Snapshot* s : {&desk.b, &desk.c}) {
    s->runtimeTopologyAvailable = false;
    s->runtimeGeometryFallbackAllowed = true;
    s->runtimeCandidateLinks = std::move(s->runtimeLinks);
    s->runtimeLinks.reset();
  }
  return desk;
}

TEST(RuntimeObservationTest, ExtendedSearchTakesTheWiderViewEveryMacConfirms) {
  const std::set<std::string> wide = {"A/A1", "B/B1", "C/C1", "D/D1"};
  const std::set<std::string> near = {"A/A1", "B/B1", "C/C1"};
  const struct {
    const char* what;
    double cSeesDLower;
    std::function<void(WideDesk&)> change;
    std::set<std::string> expected;
  } cases[] = {
      {"B and C agree", 0, nullptr, wide},
      {"B and C 2 points apart", 2, nullptr, wide},
      {"B and C 3 points apart", 3, nullptr, near},
      {"A asleep", 0, [](WideDesk& d) { d.a.displaysAsleep = true; }, near},
      {"B's sleep not reported", 0, [](WideDesk& d) { d.b.displaysAsleep.reset(); }, near},
      {"C may not fall back on its geometry", 0, [](WideDesk& d) { d.c.runtimeGeometryFallbackAllowed = false; },
       near},
  };
  for (const auto& c : cases) {
    WideDesk desk = wideDesk(c.cSeesDLower);
    if (c.change) c.change(desk);
    const auto observed = runtimeObservation(desk.a, {desk.b, desk.c});
    EXPECT_EQ(geometryIDs(observed), c.expected) << c.what;
    if (c.expected == wide) {
      // The later of two agreeing candidates is the one taken.
      const auto d1 = std::find_if(observed.geometry->begin(), observed.geometry->end(),
                                   [](const Screen& s) { return s.id() == "D/D1"; });
      EXPECT_EQ(d1->frame, (Frame{2000, c.cSeesDLower, 1000, 1000})) << c.what;
    }
  }
}

TEST(RuntimeObservationTest, SignatureGivesOneLinePerMacInDeviceOrder) {
  EXPECT_EQ(signature({}), "");

  Screen b1 = makeScreen("B", "B1", {0, 0, 1920, 1080.5});
  b1.primary = true;
  b1.isVirtual = false;
  Snapshot b = makeSnapshot("B", {b1, makeScreen("B", "B0", {-100, 0, 100, 100})});
  b.links = {{makeEndpoint("B", "B1", "left", 0.5), makeEndpoint("A", "A1", "right", 0.25)}};
  b.runtimeTopologyAvailable = true;
  b.runtimeLinks = b.links;
  b.runtimeRegions = {testing::makeRegion("B", "B1", "left", {0, 0, 1, 1080.5}),
                      testing::makeRegion("B", "B0", "left", {-100, 0, 1, 100})};
  b.runtimeGeometryFallbackAllowed = true;
  Snapshot a = makeSnapshot("A:x", {makeScreen("A:x", "A1", {0, 0, 100, 100})});
  a.runtimeTopologyAvailable = false;
  a.runtimeCandidateLinks = std::vector<Crossing>{};
  Snapshot c = makeSnapshot("C", {});

  const std::string lines = signature({c, b, a});
  EXPECT_EQ(lines,
            "A:x:edid:A:x:A1|A1|false|[0.0,0.0,100.0,100.0]|unknown::unknown::unavailable:geometry-denied:\n"
            "B:edid:B:B0|B0|false|[-100.0,0.0,100.0,100.0]|unknown;edid:B:B1|B1|true|[0.0,0.0,1920.0,1080.5]|false:"
            "A/A1/right/16384=B/B1/left/32768:available:A/A1/right/16384=B/B1/left/32768:"
            "B/B0/left/[-100.0,0.0,1.0,100.0];B/B1/left/[0.0,0.0,1.0,1080.5]:geometry-allowed:\n"
            "C:::legacy::unavailable:geometry-denied:");
}

}  // namespace
}  // namespace tw::WorldLayout
