#include "observation/connection_return_observation.hpp"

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

Screen returnDisplay(const std::string& device, double x, double y) {
  return placedAt(makePrimaryScreen(device, device + "1", {0, 0, 1000, 1000}), {x, y, 1000, 1000});
}

// A (this Mac) and B side by side were last observed reliably. Now C, which
// has no helper, is back below both in the runtime arrangement; B's runtime
// space lies 50 points right of A's, and B sees C `bSeesCRight` further right.
struct ReturnDesk {
  Snapshot a;
  Snapshot b;
  std::vector<Snapshot> previous;
};

ReturnDesk returnDesk(double bSeesCRight = 0, std::optional<double> spareMovedTo = std::nullopt) {
  std::vector<Screen> before = {returnDisplay("A", 0, 0), returnDisplay("B", 1000, 0)};
  std::vector<Screen> now = before;
  if (spareMovedTo) {
    // A's second display, disconnected, moved left on its own.
    Screen spare = makePrimaryScreen("A", "A2", {-500, 0, 500, 500});
    spare.primary = false;
    spare.connected = false;
    before.push_back(spare);
    now.push_back(placedAt(spare, {*spareMovedTo, 0, 500, 500}));
    now.back().localFrame.x = *spareMovedTo;
  }
  now.push_back(returnDisplay("C", 500, 1000));
  std::vector<Screen> bView = shiftedView(now, 50, 0);
  bView.back().frame.x += bSeesCRight;
  return {consistentRuntimeMac("A", now),
          consistentRuntimeMac("B", bView),
          {consistentRuntimeMac("A", before), consistentRuntimeMac("B", before)}};
}

using testing::framesByID;
using FramesByID = std::optional<std::map<std::string, Frame>>;

FramesByID returnedAt(double cX) {
  return std::map<std::string, Frame>{
      {"A/A1", {0, 0, 1000, 1000}}, {"B/B1", {1000, 0, 1000, 1000}}, {"C/C1", {cX, 1000, 1000, 1000}}};
}

FramesByID withSpareAt(double x) {
  auto frames = returnedAt(500);
  frames->emplace("A/A2", Frame{x, 0, 500, 500});
  return frames;
}

TEST(ConnectionReturnObservationTest, ConfirmedReturnsGiveTheGrownGeometryInThisMacsCoordinates) {
  const struct {
    const char* what;
    double bSeesCRight;
    std::function<void(ReturnDesk&)> change;
    FramesByID expected;
  } cases[] = {
      {"both Macs see C return", 0, nullptr, returnedAt(500)},
      {"their views 2 points apart: the later Mac's", 2, nullptr, returnedAt(502)},
      {"their views 3 points apart", 3, nullptr, std::nullopt},
      {"only B lists a crossing to C",
       0,
       [](ReturnDesk& d) {
         std::erase_if(*d.a.runtimeLinks, [](const Crossing& c) { return c[1].device == "C"; });
         std::erase_if(*d.a.runtimeRegions, [](const LiveEdgeRegion& r) { return r.edge == "bottom"; });
       },
       returnedAt(500)},
      {"no Mac lists a crossing to C",
       0,
       [](ReturnDesk& d) {
         for (Snapshot* s : {&d.a, &d.b}) {
           std::erase_if(*s->runtimeLinks, [](const Crossing& c) { return c[1].device == "C"; });
           std::erase_if(*s->runtimeRegions, [](const LiveEdgeRegion& r) { return r.edge == "bottom"; });
         }
       },
       std::nullopt},
      {"A asleep now", 0, [](ReturnDesk& d) { d.a.displaysAsleep = true; }, std::nullopt},
      {"B's sleep not reported before", 0, [](ReturnDesk& d) { d.previous[1].displaysAsleep.reset(); },
       std::nullopt},
      {"A's display moved by a point", 0, [](ReturnDesk& d) { d.previous[0].localScreens[0].localFrame.x = 1; },
       std::nullopt},
      {"a disconnected display of A moved", 0, [](ReturnDesk& d) { d = returnDesk(0, -600); }, withSpareAt(-600)},
      {"a disconnected display of A in place", 0, [](ReturnDesk& d) { d = returnDesk(0, -500); }, withSpareAt(-500)},
      {"the last observation was not reliable",
       0, [](ReturnDesk& d) { d.previous[1].runtimeLinks->clear(); }, std::nullopt},
      {"the last observation was not connected",
       0,
       [](ReturnDesk& d) {
         for (auto& s : d.previous) s.runtimeTopologyAvailable.reset();
       },
       std::nullopt},
      {"one Mac", 0, [](ReturnDesk& d) { d.previous.pop_back(); }, std::nullopt},
  };
  for (const auto& c : cases) {
    ReturnDesk desk = returnDesk(c.bSeesCRight);
    if (c.change) c.change(desk);
    std::vector<Snapshot> helpers = {desk.a, desk.b};
    if (std::string(c.what) == "one Mac") helpers.pop_back();
    EXPECT_EQ(framesByID(connectionReturnObservation(desk.a, helpers, desk.previous)), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace tw::WorldLayout
