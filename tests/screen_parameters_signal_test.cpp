// The screen-parameters notification of a simulated Mac follows the
// reconfiguration callbacks of a change made in another process.

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/displays/sim_display_reconfiguration.hpp"
#include "tests/simulated_mac.hpp"

namespace tw {
namespace {

TEST(ScreenParametersSignal, FollowsTheCallbacksOfAChangeWhileItsTokenLives) {
  testing::TestApplication app;
  testing::SimulatedMac mac;
  ASSERT_TRUE(mac.initialized());
  platform::sim::SimDisplayReconfiguration display{platform::sim::SimHome(mac.home())};

  // Callbacks run on the listener thread, the signal on this one.
  std::atomic<int> callbacks{0};
  const auto callback = [](uint32_t, uint32_t, void* user) { ++*static_cast<std::atomic<int>*>(user); };
  ASSERT_EQ(display.registerCallback(callback, &callbacks), 0);
  std::vector<int> callbacksAtSignal;
  auto token = display.observeScreenParameters([&] { callbacksAtSignal.push_back(callbacks.load()); });
  ASSERT_NE(token, nullptr);

  const auto add = mac.sim({"display", "add", "--external", "--json"});
  ASSERT_EQ(add.exit, 0) << add.err;
  ASSERT_TRUE(testing::spinUntil([&] { return !callbacksAtSignal.empty(); }));
  EXPECT_EQ(callbacksAtSignal, std::vector<int>{2}) << "the signal comes after both callbacks of the change";

  token.reset();
  const auto number = json::parse(add.out).value()["number"].get<int>();
  ASSERT_EQ(mac.sim({"display", "unplug", QString::number(number)}).exit, 0);
  ASSERT_TRUE(testing::spinUntil([&] { return callbacks.load() >= 4; }));
  testing::spinUntil([] { return false; }, 300);
  EXPECT_EQ(callbacksAtSignal.size(), 1u) << "a dropped token hears nothing";
}

}  // namespace
}  // namespace tw
