#include "routing/native/routing_ownership.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

struct Held {
  std::set<int64_t> buttons;
  std::set<uint16_t> keys;
  uint64_t flags = 0;
};

struct TransitionCase {
  const char* name;
  std::string to;
  Held passed;
  Held remote;
  bool windowDrag;
  bool expected;
};

TEST(RoutingOwnershipTest, InputPassesToAnotherMacOnlyWithNothingHeld) {
  const std::vector<TransitionCase> cases = {
      {"same device with everything held", "A", {{0}, {12}, 0x20000}, {{1}, {13}, 0x100000}, false, true},
      {"nothing held", "B", {}, {}, false, true},
      {"local shift", "B", {{}, {}, 0x20000}, {}, false, false},
      {"local caps lock alone", "B", {{}, {}, 0x10000}, {}, false, true},
      {"local numeric pad alone", "B", {{}, {}, 0x200000}, {}, false, true},
      {"local function", "B", {{}, {}, 0x800000}, {}, false, false},
      {"local button", "B", {{2}, {}, 0}, {}, false, false},
      {"local key", "B", {{}, {0}, 0}, {}, false, false},
      {"withheld key", "B", {}, {{}, {0}, 0}, false, false},
      {"withheld command", "B", {}, {{}, {}, 0x100000}, false, false},
      {"withheld caps lock", "B", {}, {{}, {}, 0x10000}, false, true},
      {"withheld left button without a drag", "B", {}, {{0}, {}, 0}, false, false},
      {"withheld left button of a drag", "B", {}, {{0}, {}, 0}, true, true},
      {"withheld right button during a drag", "B", {}, {{1}, {}, 0}, true, false},
      {"withheld left and right during a drag", "B", {}, {{0, 1}, {}, 0}, true, false},
      {"local left button during a drag", "B", {{0}, {}, 0}, {}, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoutingOwnership::mayTransition("A", c.to, c.passed.buttons, c.passed.keys, c.passed.flags,
                                              c.remote.buttons, c.remote.keys, c.remote.flags, c.windowDrag),
              c.expected)
        << c.name;
  }
}

TEST(RoutingOwnershipTest, ReleasesOfWithheldPressesAreDrainedUnlessASessionOrTheDragTakesThem) {
  const std::set<uint16_t> keys = {12};
  EXPECT_TRUE(RoutingOwnership::shouldDrainKey(false, 12, keys));
  EXPECT_FALSE(RoutingOwnership::shouldDrainKey(false, 13, keys));
  EXPECT_FALSE(RoutingOwnership::shouldDrainKey(true, 12, keys));

  const std::set<int64_t> buttons = {0, 1};
  EXPECT_TRUE(RoutingOwnership::shouldDrainButton(false, false, 0, buttons));
  EXPECT_TRUE(RoutingOwnership::shouldDrainButton(false, true, 1, buttons));
  EXPECT_FALSE(RoutingOwnership::shouldDrainButton(false, true, 0, {0}));  // the drag's own release
  EXPECT_FALSE(RoutingOwnership::shouldDrainButton(false, false, 2, buttons));
  EXPECT_FALSE(RoutingOwnership::shouldDrainButton(true, false, 0, buttons));
}

}  // namespace
}  // namespace tw
