#include "geometry/connection_group_return.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "geometry/external_layout.hpp"
#include "model/testing_screens.hpp"

namespace tw::ConnectionGroupReturn {
namespace {

using testing::makeScreen;

Screen groupScreen(const std::string& device, const std::string& uuid, const std::string& physicalID, Frame frame,
                   Frame local, bool helper) {
  Screen s = makeScreen(device, uuid, frame);
  s.physicalID = physicalID;
  s.localFrame = local;
  s.helperAvailable = helper;
  return s;
}

// Mac M with a helper; helperless Mac H whose monitor E now hangs below M's
// panel. `externals` picks the second fixture: K and J, both against E.
struct GroupDesk {
  std::vector<Screen> reference;
  std::vector<Screen> observed;
};

GroupDesk returningGroup() {
  Screen m1 = groupScreen("M", "m1", "builtin:M", {0, 0, 1000, 1000}, {0, 0, 1000, 1000}, true);
  m1.primary = true;
  const Screen e = groupScreen("H", "e", "edid:E", {1000, 0, 500, 500}, {0, 0, 500, 500}, false);
  const Screen k = groupScreen("H", "k", "edid:K", {1500, 0, 500, 500}, {500, 0, 500, 500}, false);
  const Screen l = groupScreen("H", "l", "builtin:H", {1500, 500, 500, 300}, {500, 500, 500, 300}, false);
  const Screen e2 = groupScreen("M", "e2", "edid:E", {0, 1000, 500, 500}, {0, 1000, 500, 500}, true);
  Screen kNow = k;
  kNow.frame.x = 1000;
  Screen lNow = l;
  lNow.frame.x = 1000;
  return {{m1, e, k, l}, {m1, e2, kNow, lNow}};
}

// K and J both right of E, L right of K.
GroupDesk twoExternalsAgainstTheMonitor() {
  GroupDesk desk = returningGroup();
  desk.reference[2].frame.height = desk.reference[2].localFrame.height = 250;
  desk.reference[3].frame = {2000, 0, 500, 250};
  desk.reference[3].localFrame = {1000, 0, 500, 250};
  desk.reference.push_back(groupScreen("H", "j", "edid:J", {1500, 250, 500, 250}, {500, 250, 500, 250}, false));
  desk.observed = {desk.observed[0], desk.observed[1], desk.reference[2], desk.reference[3], desk.reference[4]};
  for (size_t i = 2; i < 5; ++i) desk.observed[i].frame.x -= 500;
  return desk;
}

std::optional<std::vector<Frame>> proposedFrames(const GroupDesk& desk) {
  const auto proposed = proposal(desk.observed, desk.observed, ExternalLayout::topology(desk.reference),
                                 desk.reference);
  if (!proposed) return std::nullopt;
  std::vector<Frame> frames;
  for (const auto& s : *proposed) frames.push_back(s.frame);
  return frames;
}

TEST(ConnectionGroupReturnTest, TheGroupFollowsItsMonitorToItsNewPlace) {
  const GroupDesk desk = returningGroup();
  const auto proposed = proposal(desk.observed, desk.observed, ExternalLayout::topology(desk.reference),
                                 desk.reference);
  ASSERT_TRUE(proposed.has_value());
  std::vector<Screen> expected = desk.observed;
  expected[2].frame = {500, 1000, 500, 500};
  expected[3].frame = {500, 1500, 500, 300};
  EXPECT_EQ(*proposed, expected) << "only the group's frames change, in the target's order";

  const GroupDesk two = twoExternalsAgainstTheMonitor();
  EXPECT_EQ(proposedFrames(two), (std::vector<Frame>{two.observed[0].frame, two.observed[1].frame,
                                                     {500, 1000, 500, 250}, {1000, 1000, 500, 250},
                                                     {500, 1250, 500, 250}}));
  // A point of drift is within tolerance, in the Mac's own coordinates and
  // between the shifts the externals lead to.
  GroupDesk drifted = twoExternalsAgainstTheMonitor();
  drifted.observed[4].localFrame.x += 1;
  EXPECT_TRUE(proposedFrames(drifted).has_value());
  drifted.observed[4].frame.x += 1;
  EXPECT_TRUE(proposedFrames(drifted).has_value());
}

TEST(ConnectionGroupReturnTest, NothingWhereTheSituationDoesNotApply) {
  const struct {
    const char* what;
    std::function<GroupDesk()> fixture;
    std::function<void(GroupDesk&)> change;
  } cases[] = {
      {"an empty reference", returningGroup, [](GroupDesk& d) { d.reference.clear(); }},
      {"129 observed screens", returningGroup,
       [](GroupDesk& d) {
         for (int i = 0; i < 125; ++i) d.observed.push_back(makeScreen("Z", std::to_string(i), {0, 3000.0 + i, 1, 1}));
       }},
      {"a reference that overlaps itself", returningGroup, [](GroupDesk& d) { d.reference[2].frame.x = 1400; }},
      {"an observation that overlaps itself", returningGroup, [](GroupDesk& d) { d.observed[2].frame.x = 900; }},
      {"a single-screen helperless Mac", returningGroup,
       [](GroupDesk& d) {
         d.reference.pop_back();
         d.observed.pop_back();
       }},
      {"a reference group two screens larger", returningGroup,
       [](GroupDesk& d) {
         d.reference.push_back(groupScreen("H", "x", "edid:X", {2000, 0, 500, 500}, {1000, 0, 500, 500}, false));
       }},
      {"the missing screen built in", returningGroup,
       [](GroupDesk& d) {
         d.reference[1].physicalID = d.observed[1].physicalID = "builtin:E";
       }},
      {"the missing screen unverified", returningGroup, [](GroupDesk& d) { d.reference[1].verifiedIdentity = false; }},
      {"the monitor on a Mac without a helper", returningGroup,
       [](GroupDesk& d) { d.observed[1].helperAvailable = false; }},
      {"an external of the group resized", returningGroup, [](GroupDesk& d) { d.observed[2].frame.height = 400; }},
      {"the group's externals moved apart in their own coordinates", twoExternalsAgainstTheMonitor,
       [](GroupDesk& d) { d.observed[4].localFrame.x += 2; }},
      {"two externals leading to shifts 3 points apart", twoExternalsAgainstTheMonitor,
       [](GroupDesk& d) { d.observed[4].frame.x += 3; }},
  };
  for (const auto& c : cases) {
    GroupDesk desk = c.fixture();
    const auto original = ExternalLayout::topology(desk.reference);
    c.change(desk);
    EXPECT_EQ(proposal(desk.observed, desk.observed, original, desk.reference), std::nullopt) << c.what;
  }

  // The monitor's identity was not part of the topology before the change.
  const GroupDesk desk = returningGroup();
  EXPECT_EQ(proposal(desk.observed, desk.observed, {}, desk.reference), std::nullopt) << "not in the original";
  // A target that is more than the observation with other frames.
  auto target = desk.observed;
  target[2].name = "renamed";
  EXPECT_EQ(proposal(desk.observed, target, ExternalLayout::topology(desk.reference), desk.reference), std::nullopt);
}

}  // namespace
}  // namespace tw::ConnectionGroupReturn
