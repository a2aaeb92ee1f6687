#include "geometry/screen_order.hpp"

#include <gtest/gtest.h>

#include "geometry/apply_layout_move.hpp"
#include "model/testing_screens.hpp"

namespace tw::ApplyLayout {
namespace {

using testing::makeScreen;

TEST(ScreenOrderTest, KeysSortIdentifierPrefixesBeforeAnEmptyPhysicalID) {
  std::vector<Screen> screens = {makeScreen("M", "U3", {}), makeScreen("M", "U1", {}), makeScreen("M", "U2", {}),
                                 makeScreen("M", "U0", {})};
  screens[0].physicalID = "";
  screens[1].physicalID = "unregistered:M:U1";
  screens[2].physicalID = "builtin:X";
  screens[3].physicalID = "builtin:X";  // same physical ID: device then uuid decide
  screens[3].device = "N";
  EXPECT_EQ(screenOrderKey(screens[0]), "|M|U3");
  EXPECT_EQ(sorted({0, 1, 2, 3}, screens), (std::vector<int>{2, 3, 1, 0}));
  EXPECT_EQ(inScreenOrder(screens)[0].uuid, "U2");
}

TEST(ScreenOrderTest, SortIsStableForEqualKeys) {
  const std::vector<Screen> screens = {makeScreen("M", "B", {}), makeScreen("M", "A", {}), makeScreen("M", "A", {})};
  EXPECT_EQ(sorted({2, 0, 1}, screens), (std::vector<int>{2, 1, 0}));
}

TEST(ScreenOrderTest, DeviceKeyIsTheSmallestConnectedKeyElseTheDevice) {
  std::vector<Screen> screens = {makeScreen("M", "B", {}), makeScreen("M", "A", {}), makeScreen("N", "C", {})};
  screens[1].connected = false;
  screens[2].connected = false;
  EXPECT_EQ(deviceKey("M", screens), "edid:M:B|M|B");
  EXPECT_EQ(deviceKey("N", screens), "N");
  EXPECT_EQ(deviceKey("absent", screens), "absent");
  // A device without connected screens sorts by its own identifier among the keys.
  EXPECT_EQ(inDeviceOrder({"absent", "M", "N"}, screens), (std::vector<std::string>{"N", "absent", "M"}));
}

Move move(std::vector<int> indexes, double dx, double dy, std::string key) {
  return {std::move(indexes), dx, dy, std::move(key)};
}

TEST(MoveTest, PrecedesByCostThenKeyThenVerticalShift) {
  const struct {
    const char* what;
    Move better;
    Move worse;
  } cases[] = {
      {"equal cost 50: the smaller key wins", move({0}, 5, 5, "a"), move({1, 2}, 3, 4, "b")},
      {"equal cost 50: the smaller key wins either way", move({1, 2}, 3, 4, "a"), move({0}, 5, 5, "b")},
      {"cost is weighted by the screens moved", move({0}, 5, 0, "z"), move({1, 2}, 4, 0, "a")},
      {"one key: smaller |dy| first", move({0}, 10, 0, "k"), move({0}, 0, -10, "k")},
      {"one key: then the more negative dy", move({0}, 0, -10, "k"), move({0}, 0, 10, "k")},
      {"one key: then the smaller dx", move({0}, -3, 4, "k"), move({0}, 3, 4, "k")},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(precedes(c.better, c.worse)) << c.what;
    EXPECT_FALSE(precedes(c.worse, c.better)) << c.what;
  }
  const Move same = move({0}, 1, 2, "k");
  EXPECT_FALSE(precedes(same, same));
}

TEST(MoveTest, TranslateShiftsOnlyTheNamedFrames) {
  std::vector<Screen> screens = {makeScreen("M", "A", {0, 0, 10, 10}), makeScreen("M", "B", {10, 0, 10, 10})};
  const auto before = screens;
  translate(move({}, 5, 5, ""), screens);
  EXPECT_EQ(screens, before);
  translate(move({1}, 2.5, -1, moveKey({1}, screens)), screens);
  EXPECT_EQ(screens[0], before[0]);
  EXPECT_EQ(screens[1].frame, (Frame{12.5, -1, 10, 10}));
  EXPECT_EQ(screens[1].localFrame, before[1].localFrame);
  EXPECT_EQ(moveKey({1, 0}, screens), "edid:M:B|M|B\nedid:M:A|M|A");
}

}  // namespace
}  // namespace tw::ApplyLayout
