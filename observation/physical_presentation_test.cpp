#include "observation/physical_presentation.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "model/testing_screens.hpp"
#include "observation/testing_runtime.hpp"

namespace tw::WorldLayout {
namespace {

using testing::consistentRuntimeMac;
using testing::makePrimaryScreen;
using testing::placedAt;
using testing::shiftedView;

using testing::framesByID;
using FramesByID = std::optional<std::map<std::string, Frame>>;

Screen displayAt(const std::string& device, const std::string& uuid, double x, double y) {
  return placedAt(makePrimaryScreen(device, uuid, {0, 0, 1000, 1000}), {x, y, 1000, 1000});
}

// A (the source) with B to its right; each Mac consistent with the view.
struct PresentedDesk {
  Snapshot source;
  std::vector<Snapshot> helpers;
};

const std::vector<Screen> kPresentedPair = {displayAt("A", "A1", 0, 0), displayAt("B", "B1", 1000, 0)};

PresentedDesk presentedPair() {
  return {consistentRuntimeMac("A", kPresentedPair), {consistentRuntimeMac("B", shiftedView(kPresentedPair, 50, 0))}};
}

// Two pairs of Macs that the arrangement keeps apart: A and B side by side,
// C above D. B's runtime space lies 50 points right of A's.
PresentedDesk twoIndependentPairs(double bSeesA1Lower = 0) {
  const std::vector<Screen> lower = {displayAt("C", "C1", 0, 0), displayAt("D", "D1", 0, 1000)};
  std::vector<Screen> bView = shiftedView(kPresentedPair, 50, 0);
  bView[0].frame.y += bSeesA1Lower;
  return {consistentRuntimeMac("A", kPresentedPair),
          {consistentRuntimeMac("B", bView), consistentRuntimeMac("C", lower), consistentRuntimeMac("D", lower)}};
}

const std::map<std::string, Frame> kPairFrames = {{"A/A1", {0, 0, 1000, 1000}}, {"B/B1", {1000, 0, 1000, 1000}}};

TEST(PhysicalPresentationTest, PresentsTheArrangementEveryMacConfirms) {
  const std::vector<Screen> withC = {displayAt("A", "A1", 0, 0), displayAt("B", "B1", 1000, 0),
                                     displayAt("C", "C1", -1000, 0)};
  const struct {
    const char* what;
    std::function<PresentedDesk()> desk;
    FramesByID expected;
  } cases[] = {
      {"two Macs that agree", presentedPair, kPairFrames},
      {"a crossing only A reports",
       [] {
         auto d = presentedPair();
         d.helpers[0].runtimeLinks->clear();
         return d;
       },
       std::nullopt},
      {"no crossing at all",
       [] {
         auto d = presentedPair();
         d.source.runtimeLinks->clear();
         d.helpers[0].runtimeLinks->clear();
         return d;
       },
       std::nullopt},
      {"B's view without runtime topology reported",
       [] {
         auto d = presentedPair();
         d.helpers[0].runtimeTopologyAvailable.reset();
         return d;
       },
       std::nullopt},
      {"B's crossings read as candidates",
       [] {
         auto d = presentedPair();
         d.helpers[0].runtimeTopologyAvailable = false;
         d.helpers[0].runtimeCandidateLinks = std::move(d.helpers[0].runtimeLinks);
         return d;
       },
       kPairFrames},
      {"a crossing towards C, which has no snapshot, joins C",
       [&] {
         return PresentedDesk{consistentRuntimeMac("A", withC), {consistentRuntimeMac("B", withC)}};
       },
       std::map<std::string, Frame>{
           {"A/A1", {0, 0, 1000, 1000}}, {"B/B1", {1000, 0, 1000, 1000}}, {"C/C1", {-1000, 0, 1000, 1000}}}},
      {"the lone Mac at its local frames whatever its runtime frames say",
       [] {
         auto d = presentedPair();
         d.source.runtimeLinks->clear();
         d.source.runtimeRegions->clear();
         d.source.runtimeFrames = shiftedView(kPresentedPair, 500, 500);
         return d;
       },
       std::map<std::string, Frame>{{"A/A1", {0, 0, 1000, 1000}}}},
      {"the lone Mac with a disconnected display",
       [] {
         auto d = presentedPair();
         d.source.runtimeLinks->clear();
         d.source.runtimeRegions->clear();
         d.source.localScreens.push_back(displayAt("A", "A2", 0, 1000));
         d.source.localScreens.back().connected = false;
         return d;
       },
       std::nullopt},
      {"four Macs in two groups give the source's group", [] { return twoIndependentPairs(); }, kPairFrames},
  };
  for (const auto& c : cases) {
    const PresentedDesk desk = c.desk();
    EXPECT_EQ(framesByID(physicalPresentation(desk.source, desk.helpers)), c.expected) << c.what;
  }
}

TEST(PhysicalPresentationTest, IndependentGroupsAgreeWithinEachGroup) {
  const struct {
    const char* what;
    std::function<PresentedDesk()> desk;
    FramesByID expected;
  } cases[] = {
      {"two consistent pairs", [] { return twoIndependentPairs(); }, kPairFrames},
      {"B sees A 2 points lower", [] { return twoIndependentPairs(2); }, kPairFrames},
      {"B sees A 3 points lower", [] { return twoIndependentPairs(3); }, std::nullopt},
      {"D asleep",
       [] {
         auto d = twoIndependentPairs();
         d.helpers[2].displaysAsleep = true;
         return d;
       },
       std::nullopt},
      {"D's sleep not reported",
       [] {
         auto d = twoIndependentPairs();
         d.helpers[2].displaysAsleep.reset();
         return d;
       },
       std::nullopt},
      {"one group for all", presentedPair, std::nullopt},
  };
  for (const auto& c : cases) {
    const PresentedDesk desk = c.desk();
    const SnapshotMap owners = snapshotMap(desk.source, desk.helpers);
    EXPECT_EQ(framesByID(independentComponentPresentation(desk.source, owners)), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace tw::WorldLayout
