#include "geometry/connection_external_reflow.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "geometry/external_layout.hpp"
#include "model/testing_screens.hpp"

namespace tw::ConnectionExternalReflow {
namespace {

using testing::makeScreen;

Screen reflowScreen(const std::string& device, const std::string& uuid, const std::string& physicalID, Frame frame,
                    bool helper) {
  Screen s = makeScreen(device, uuid, frame);
  s.physicalID = physicalID;
  s.helperAvailable = helper;
  return s;
}

// Helper Mac P with monitor T; helperless laptop H with panel L and monitor
// R, which was saved on P, served and verified.
struct ReflowDesk {
  std::vector<Screen> observed;
  std::set<std::string> original;
  std::map<std::string, Frame> savedPositions;
  std::map<std::string, Screen> savedScreens;
  std::map<std::string, Frame> episodeAnchors;
};

ReflowDesk deskWith(std::vector<Screen> observed, Frame savedT, Frame savedR) {
  ReflowDesk d;
  d.observed = std::move(observed);
  Screen savedRScreen = reflowScreen("P", "R", "edid:R", savedR, true);
  const Screen* laptop = nullptr;
  for (const auto& s : d.observed) {
    if (s.physicalID == "builtin:H") laptop = &s;
  }
  d.original = ExternalLayout::topology({d.observed[0], *laptop, savedRScreen});
  d.savedPositions = {{"edid:T", savedT}, {"edid:R", savedR}};
  d.savedScreens = {{"edid:R", savedRScreen}, {"builtin:H", *laptop}};
  return d;
}

// R was saved right of T; it came back on H 200 points wider, its right edge
// where it was, overlapping T where T still stands.
ReflowDesk grownMonitor() {
  return deskWith({reflowScreen("P", "T", "edid:T", {0, 0, 1000, 1000}, true),
                   reflowScreen("H", "R", "edid:R", {800, 0, 1000, 600}, false),
                   reflowScreen("H", "L", "builtin:H", {800, 600, 1000, 600}, false)},
                  {0, 0, 1000, 1000}, {1000, 0, 800, 600});
}

// R was saved left of T, which stands where it was saved; R came back 200
// points left of that place. P's panel B joins the two Macs.
ReflowDesk leftBehindMonitor() {
  return deskWith({reflowScreen("P", "T", "edid:T", {1000, 0, 1000, 1000}, true),
                   reflowScreen("P", "B", "builtin:P", {800, 600, 200, 200}, true),
                   reflowScreen("H", "R", "edid:R", {0, 0, 800, 600}, false),
                   reflowScreen("H", "L", "builtin:H", {0, 600, 800, 500}, false)},
                  {1000, 0, 1000, 1000}, {200, 0, 800, 600});
}

Decision decide(const ReflowDesk& d, const std::vector<Screen>& target, bool restoreKnownGroup) {
  return evaluate(d.observed, target, d.original, d.savedPositions, d.savedScreens, d.episodeAnchors,
                  restoreKnownGroup);
}

std::vector<Screen> withFrames(std::vector<Screen> screens, const std::map<std::string, Frame>& frames) {
  for (auto& s : screens) {
    if (const auto f = frames.find(s.id()); f != frames.end()) s.frame = f->second;
  }
  return screens;
}

TEST(ConnectionExternalReflowTest, UnsoundOrUnrelatedChangesAreUnrelated) {
  const struct {
    const char* what;
    std::function<void(ReflowDesk&, std::vector<Screen>&)> change;
  } cases[] = {
      {"129 observed screens",
       [](ReflowDesk& d, std::vector<Screen>& t) {
         for (int i = 0; i < 126; ++i) d.observed.push_back(makeScreen("Z", std::to_string(i), {0, 5000.0 + i, 1, 1}));
         t = d.observed;
       }},
      {"a target of another length", [](ReflowDesk&, std::vector<Screen>& t) { t.pop_back(); }},
      {"a disconnected observed screen",
       [](ReflowDesk& d, std::vector<Screen>& t) { d.observed[0].connected = t[0].connected = false; }},
      {"a zero width", [](ReflowDesk& d, std::vector<Screen>&) { d.observed[0].frame.width = 0; }},
      {"a coordinate beyond 536870911.75",
       [](ReflowDesk& d, std::vector<Screen>& t) { d.observed[0].localFrame.x = t[0].localFrame.x = 536870912; }},
      {"two screens of one monitor",
       [](ReflowDesk& d, std::vector<Screen>& t) { d.observed[0].physicalID = t[0].physicalID = "edid:R"; }},
      {"a target with another name", [](ReflowDesk&, std::vector<Screen>& t) { t[0].name = "renamed"; }},
      {"a target with another main display", [](ReflowDesk&, std::vector<Screen>& t) { t[1].primary = true; }},
      {"no arriving screen: R was there before",
       [](ReflowDesk& d, std::vector<Screen>&) { d.original.insert("edid:R|H/R"); }},
      {"no displaced monitor", [](ReflowDesk& d, std::vector<Screen>&) { d.savedPositions.erase("edid:R"); }},
  };
  for (const auto& c : cases) {
    ReflowDesk desk = grownMonitor();
    std::vector<Screen> target = desk.observed;
    c.change(desk, target);
    EXPECT_EQ(decide(desk, target, false), Decision{Unrelated{}}) << c.what;
    EXPECT_EQ(decide(desk, target, true), Decision{Unrelated{}}) << c.what << ", before the arrangement is checked";
  }
}

TEST(ConnectionExternalReflowTest, ReflowPassAttachesTheHelperMonitorToTheRegrownOne) {
  const ReflowDesk desk = grownMonitor();
  // T's right edge meets R's left edge, tops aligned as saved.
  EXPECT_EQ(decide(desk, desk.observed, false),
            Decision{Reflow{withFrames(desk.observed, {{"P/T", {-200, 0, 1000, 1000}}})}});
  // The observation overlaps, so with the known-group pass the answer is blocked.
  EXPECT_EQ(decide(desk, desk.observed, true), Decision{Blocked{}});

  // T already where the placement puts it: nothing changes.
  const auto placed = withFrames(desk.observed, {{"P/T", {-200, 0, 1000, 1000}}});
  EXPECT_EQ(decide(desk, placed, false), Decision{Unrelated{}});

  // An anchor 2^-10 points narrower than T's target skips T.
  ReflowDesk narrower = grownMonitor();
  narrower.savedPositions["edid:T"].width -= 0.0009765625;
  EXPECT_EQ(decide(narrower, narrower.observed, false), Decision{Unrelated{}});
  // An episode anchor takes the saved position's place.
  ReflowDesk anchored = narrower;
  anchored.episodeAnchors["edid:T"] = {0, 0, 1000, 1000};
  EXPECT_EQ(decide(anchored, anchored.observed, false),
            Decision{Reflow{withFrames(anchored.observed, {{"P/T", {-200, 0, 1000, 1000}}})}});
}

TEST(ConnectionExternalReflowTest, AnUnverifiedArrivalMatchingTwoMonitorsIsBlocked) {
  ReflowDesk desk = grownMonitor();
  Screen& r = desk.observed[1];
  r.physicalID = "unregistered:H:R";
  r.verifiedIdentity = false;
  r.frame = {800, 100, 1000, 600};
  desk.observed[0].frame = {-200, 0, 1000, 1000};  // touching R on its right, as saved
  desk.observed[2].frame.y = 700;
  for (const std::string monitor : {"edid:R1", "edid:R2"}) {
    Screen saved = reflowScreen("P", monitor.substr(5), monitor, {1000, 0, 800, 600}, true);
    desk.savedScreens[monitor] = saved;
    desk.savedPositions[monitor] = saved.frame;
    desk.original.insert(monitor + "|" + saved.id());
  }
  desk.savedScreens.erase("edid:R");
  EXPECT_EQ(decide(desk, desk.observed, false), Decision{Blocked{}});
}

TEST(ConnectionExternalReflowTest, KnownGroupPassMovesTheWholeHelperlessMac) {
  const ReflowDesk desk = leftBehindMonitor();
  const auto moved = withFrames(desk.observed, {{"H/R", {200, 0, 800, 600}}, {"H/L", {200, 600, 800, 500}}});
  EXPECT_EQ(decide(desk, desk.observed, true), Decision{Reflow{moved}});
  EXPECT_EQ(decide(desk, desk.observed, false), Decision{Unrelated{}}) << "without the pass";

  // A target in another order: every screen still gets its own frame.
  std::vector<Screen> reversed(desk.observed.rbegin(), desk.observed.rend());
  const auto movedReversed = withFrames(reversed, {{"H/R", {200, 0, 800, 600}}, {"H/L", {200, 600, 800, 500}}});
  EXPECT_EQ(decide(desk, reversed, true), Decision{Reflow{movedReversed}});

  // A saved frame 2^-10 points off T's target frame is no spot.
  ReflowDesk off = leftBehindMonitor();
  off.savedPositions["edid:T"].x += 0.0009765625;
  EXPECT_EQ(decide(off, off.observed, true), Decision{Unrelated{}});
}

// The left-behind monitor's Mac with a third screen X left of R, saved left
// of R's saved place `xSavedLower` points lower than it now sits against R.
ReflowDesk threeScreenGroup(double xSavedLower, double rWidth) {
  ReflowDesk desk = leftBehindMonitor();
  desk.observed[2].frame.width = rWidth;
  const Screen x = reflowScreen("H", "X", "edid:X", {-500, 0, 500, 600}, false);
  desk.observed.push_back(x);
  desk.original.insert("edid:X|H/X");
  desk.savedScreens["edid:X"] = x;
  desk.savedPositions["edid:X"] = {-300, xSavedLower, 500, 600};
  return desk;
}

TEST(ConnectionExternalReflowTest, AThreeScreenGroupMovesOnlyWhereItsThirdScreenLands) {
  const ReflowDesk fits = threeScreenGroup(0, 800);
  EXPECT_EQ(decide(fits, fits.observed, true),
            Decision{Reflow{withFrames(fits.observed, {{"H/R", {200, 0, 800, 600}},
                                                       {"H/L", {200, 600, 800, 500}},
                                                       {"H/X", {-300, 0, 500, 600}}})}});
  const ReflowDesk misses = threeScreenGroup(10, 800);
  EXPECT_EQ(decide(misses, misses.observed, true), Decision{Blocked{}}) << "R kept its size";
  const ReflowDesk resized = threeScreenGroup(10, 802);
  EXPECT_EQ(decide(resized, resized.observed, true),
            Decision{Reflow{withFrames(resized.observed, {{"H/R", {198, 0, 802, 600}},
                                                          {"H/L", {198, 600, 800, 500}},
                                                          {"H/X", {-302, 0, 500, 600}}})}})
      << "R resized: the shift goes ahead";
}

}  // namespace
}  // namespace tw::ConnectionExternalReflow
