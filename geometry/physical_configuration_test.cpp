#include "geometry/physical_configuration.hpp"

#include <gtest/gtest.h>

#include "model/testing_screens.hpp"

namespace tw::PhysicalConfiguration {
namespace {

using testing::makeScreen;

TEST(PhysicalConfigurationTest, RequiresBridgeWhenAMacIsSplitByAnother) {
  const Screen a1 = makeScreen("A", "1", {0, 0, 100, 100});
  const Screen a2 = makeScreen("A", "2", {300, 0, 100, 100});
  auto b = [](Frame f) { return makeScreen("B", "1", f); };
  const struct {
    const char* what;
    std::vector<Screen> screens;
    bool expected;
  } cases[] = {
      {"B standing in the gap, touching neither", {a1, a2, b({150, 0, 100, 100})}, true},
      {"B wholly above the gap", {a1, a2, b({150, -200, 100, 100})}, false},
      {"B filling the gap, touching both", {a1, a2, b({100, 0, 200, 100})}, true},
      {"B grazing the corridor's top", {a1, a2, b({150, -100, 100, 100})}, false},
      {"B dipping 2^-6 points into the corridor", {a1, a2, b({150, -99.984375, 100, 100})}, true},
      {"A's screens together", {a1, makeScreen("A", "2", {100, 0, 100, 100}), b({0, 100, 200, 100})}, false},
      {"one Mac with a gap and no other Mac", {a1, a2, makeScreen("A", "3", {600, 0, 100, 100})}, false},
      {"three screens of three Macs", {a1, b({100, 0, 100, 100}), makeScreen("C", "1", {200, 0, 100, 100})}, false},
      {"two screens", {a1, a2}, false},
      {"a screen of width 0", {a1, a2, b({150, 0, 0, 100})}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(requiresBridge(c.screens), c.expected) << c.what;
}

}  // namespace
}  // namespace tw::PhysicalConfiguration
