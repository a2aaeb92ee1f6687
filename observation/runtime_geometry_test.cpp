#include "observation/runtime_geometry.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "model/testing_screens.hpp"
#include "observation/crossings.hpp"
#include "observation/testing_runtime.hpp"
#include "observation/testing_snapshots.hpp"

namespace tw::WorldLayout {
namespace {

using testing::makeScreen;
using testing::makeSnapshot;

using testing::placedAt;

TEST(RuntimeGeometryTest, TransitionGeometryMovesEachMacRigidlyIntoTheGlobalSpace) {
  const Screen a1 = makeScreen("A", "A1", {0, 0, 100, 100});
  const Screen a2 = makeScreen("A", "A2", {0, 100, 100, 0.5});
  const Screen b1 = makeScreen("B", "B1", {0, 0, 100, 100});
  const Screen b2 = makeScreen("B", "B2", {100, 0, 100, 100});
  const Screen b3 = makeScreen("B", "B3", {200, 0, 100, 100});
  const Screen c1 = makeScreen("C", "C1", {0, 0, 100, 100});
  // B sits right of A; its displays drift 0.75 points apart, one after another.
  const std::vector<Screen> globals = {a1, placedAt(b1, {100, 0, 100, 100}), placedAt(b2, {200.75, 0, 100, 100}),
                                       placedAt(b3, {301.5, 0, 100, 100}), placedAt(c1, {500, 0, 100, 100}),
                                       placedAt(a2, {0, 100, 100, 0})};
  Screen nan = b1;
  nan.localFrame.x = std::numeric_limits<double>::quiet_NaN();
  Screen narrow = b1;
  narrow.localFrame.width = 98.75;
  Screen slightlyNarrow = b1;
  slightlyNarrow.localFrame.width = 99;

  const struct {
    const char* what;
    std::vector<Screen> input;
    std::function<void(Snapshot&)> change;
    bool accepted;
  } cases[] = {
      {"nothing to place", {}, nullptr, true},
      {"each display within a point of the previous one of its Mac", {a1, b1, b2, b3}, nullptr, true},
      {"jumping 1.5 points against the first display", {a1, b1, b3}, nullptr, false},
      {"global size a point off", {a1, slightlyNarrow}, nullptr, true},
      {"global size 1.25 points off", {a1, narrow}, nullptr, false},
      {"local frame not finite", {a1, nan}, nullptr, false},
      {"no global screen for the id", {a1, b1}, [](Snapshot& s) { s.globalScreens.erase(s.globalScreens.begin() + 1); },
       false},
      {"two global screens for the id", {a1, b1}, [&](Snapshot& s) { s.globalScreens.push_back(globals[1]); }, false},
      {"global screen of zero height", {a1, b1, a2}, nullptr, false},
      {"overlapping screens, all joined", {a1, b1, c1},
       [](Snapshot& s) { s.globalScreens[4].frame = {100, 50, 100, 100}; }, false},
      {"a Mac not joined to the source", {a1, b1, c1}, nullptr, false},
      {"the source Mac has no screen", {b1, b2}, nullptr, false},
  };
  for (const auto& c : cases) {
    Snapshot source = makeSnapshot("A", {a1});
    source.globalScreens = globals;
    if (c.change) c.change(source);
    const auto result = transitionGeometry(c.input, source);
    ASSERT_EQ(result.has_value(), c.accepted) << c.what;
    if (!c.accepted) continue;
    std::vector<Screen> expected;
    for (const auto& screen : c.input) {
      for (const auto& g : source.globalScreens) {
        if (g.id() == screen.id()) expected.push_back(placedAt(screen, g.frame));
      }
    }
    EXPECT_EQ(*result, expected) << c.what;
  }
}

// Mac A reports the runtime arrangement: its display A1, then Mac B's two
// displays to its right. B's helper reports them in its own coordinates.
struct Desk {
  Snapshot source;
  std::vector<Snapshot> helpers;
};

Desk twoMacs() {
  const Screen a1 = makeScreen("A", "A1", {0, 0, 1920, 1080});
  const Screen b1 = makeScreen("B", "B1", {0, 0, 1920, 1080});
  const Screen b2 = makeScreen("B", "B2", {1920, 0, 1920, 1080});
  Desk desk{makeSnapshot("A", {a1}), {makeSnapshot("B", {b1, b2})}};
  desk.source.runtimeFrames = {a1, placedAt(b1, {1920, 0, 1920, 1080}), placedAt(b2, {3840, 0, 1920, 1080})};
  return desk;
}

// A helper Mac that reports no trace of itself in the runtime arrangement.
Snapshot quietMac() {
  Snapshot c = makeSnapshot("C", {makeScreen("C", "C1", {0, 0, 1024, 768})});
  c.runtimeTopologyAvailable = true;
  c.runtimeLinks.emplace();
  c.runtimeRegions.emplace();
  return c;
}

TEST(RuntimeGeometryTest, ValidatedRuntimeGeometryTrustsOnlyFramesEveryMacConfirms) {
  const Endpoint bRight{"B", "B2", {"right", 0.5}};
  const Endpoint cLeft{"C", "C1", {"left", 0.5}};
  auto frames = [](Desk& d) -> std::vector<Screen>& { return *d.source.runtimeFrames; };
  auto shiftB = [&](Desk& d, double dx) {
    for (size_t i : {1, 2}) frames(d)[i].frame.x += dx;
  };

  const struct {
    const char* what;
    std::function<void(Desk&)> change;
    bool accepted;
  } cases[] = {
      {"confirmed by every helper", nullptr, true},
      {"the source also among the helpers", [](Desk& d) { d.helpers.push_back(d.source); }, true},
      {"no runtime frames", [](Desk& d) { d.source.runtimeFrames.reset(); }, false},
      {"empty runtime frames", [&](Desk& d) { frames(d).clear(); }, false},
      {"a runtime frame repeated", [&](Desk& d) { frames(d).push_back(frames(d)[0]); }, false},
      {"width 2^-7 off (under 0.01)", [&](Desk& d) { frames(d)[1].frame.width += 0.0078125; }, true},
      {"width 2^-6 off (over 0.01)", [&](Desk& d) { frames(d)[1].frame.width += 0.015625; }, false},
      {"height 2^-6 off", [&](Desk& d) { frames(d)[2].frame.height -= 0.015625; }, false},
      {"second display shifted 0.5 against the first", [&](Desk& d) { frames(d)[2].frame.x += 0.5; }, true},
      {"second display shifted 1.5 against the first", [&](Desk& d) { frames(d)[2].frame.x += 1.5; }, false},
      {"1-point gap between the Macs", [&](Desk& d) { shiftB(d, 1); }, true},
      {"2-point gap between the Macs", [&](Desk& d) { shiftB(d, 2); }, false},
      {"a helper display missing from the runtime frames",
       [](Desk& d) { d.helpers[0].localScreens.push_back(makeScreen("B", "B3", {3840, 0, 100, 100})); }, false},
      {"a runtime display the helper does not have",
       [&](Desk& d) { frames(d).push_back(makeScreen("B", "B9", {1920, 1080, 100, 100})); }, false},
      {"the same Mac listed twice", [](Desk& d) { d.helpers.push_back(d.helpers[0]); }, false},
      {"a helper without runtime frames and without trace", [](Desk& d) { d.helpers.push_back(quietMac()); }, true},
      {"that helper linked by a Mac with runtime topology",
       [&](Desk& d) {
         d.helpers.push_back(quietMac());
         d.helpers[0].runtimeTopologyAvailable = true;
         d.helpers[0].runtimeLinks = {{bRight, cLeft}};
       },
       false},
      {"that helper linked by a Mac without runtime topology",
       [&](Desk& d) {
         d.helpers.push_back(quietMac());
         d.helpers[0].runtimeLinks = {{bRight, cLeft}};
       },
       true},
      {"that helper with its runtime regions unknown",
       [](Desk& d) {
         d.helpers.push_back(quietMac());
         d.helpers.back().runtimeRegions.reset();
       },
       false},
      {"that helper with runtime links of its own",
       [&](Desk& d) {
         d.helpers.push_back(quietMac());
         d.helpers.back().runtimeLinks = std::vector<Crossing>{{}};
       },
       false},
      {"that helper without runtime topology",
       [](Desk& d) {
         d.helpers.push_back(quietMac());
         d.helpers.back().runtimeTopologyAvailable = false;
       },
       false},
  };
  for (const auto& c : cases) {
    Desk desk = twoMacs();
    if (c.change) c.change(desk);
    EXPECT_EQ(validatedRuntimeGeometry(desk.source, desk.helpers).has_value(), c.accepted) << c.what;
  }
}

TEST(RuntimeGeometryTest, ValidatedRuntimeGeometryPlacesHelperRecordsAtRuntimeFrames) {
  Desk desk = twoMacs();
  (*desk.source.runtimeFrames)[2].frame.x += 0.5;
  desk.helpers[0].localScreens[0].name = "as B reports it";

  // Helper Macs first with their own records; the source's display from the runtime record.
  const std::vector<Screen> expected = {placedAt(desk.helpers[0].localScreens[0], {1920, 0, 1920, 1080}),
                                        placedAt(desk.helpers[0].localScreens[1], {3840.5, 0, 1920, 1080}),
                                        (*desk.source.runtimeFrames)[0]};
  EXPECT_EQ(validatedRuntimeGeometry(desk.source, desk.helpers), expected);
}

}  // namespace
}  // namespace tw::WorldLayout
