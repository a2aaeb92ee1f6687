// The notification-dismiss key on a simulated Mac: its registration in the
// hot-key registry, a combination another application holds, and presses
// made with `tarnwick-sim input hotkey` beside the display-off key.

#include <gtest/gtest.h>

#include "app/displays/all_mac_display_sleep_shortcut.hpp"
#include "app/input/notification_dismiss_shortcut.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/input/sim_event_taps.hpp"
#include "platform/sim/input/sim_hot_keys.hpp"
#include "platform/sim/input/sim_input.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {
namespace {

constexpr const char* kSimDismissCombination = "control+escape";

class NotificationDismissKeySimTest : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(mac_.initialized());
  }

  void run(std::vector<std::string> words) {
    words.insert(words.end(), {"--home", mac_.home()});
    const auto result = platform::sim::runCommand(words);
    ASSERT_EQ(result.exit, 0) << result.err;
  }
  std::unique_ptr<NotificationDismissShortcut> shortcut(NotificationDismissKey key) {
    return std::make_unique<NotificationDismissShortcut>(key,
                                                         NotificationDismissShortcut::defaultRegistration(key, hotKeys_));
  }
  json::Json hotKeys() { return platform::sim::readInput(home_).value("hotKeys", json::Json::array()); }

  SimulatedMac mac_;
  platform::sim::SimHome home_{mac_.home()};
  platform::sim::SimHotKeys hotKeys_{home_};
  platform::sim::SimEventTaps taps_{home_};
};

TEST_F(NotificationDismissKeySimTest, ControlEscapeRunsOncePerPressBesideTheDisplayOffKey) {
  using Scope = AllMacDisplaySleepShortcut::Scope;
  AllMacDisplaySleepShortcut displayOff(
      Scope::local, clock_,
      AllMacDisplaySleepShortcut::defaultRegistration(Scope::local, hotKeys_, taps_, "com.vesk.Quorvane.background"),
      nullptr, [] { return true; });
  int displayOffs = 0;
  ASSERT_TRUE(displayOff.start(true, [&] { ++displayOffs; }));
  auto dismiss = shortcut(NotificationDismissKey::controlEscape);
  int dismissals = 0;
  ASSERT_TRUE(dismiss->start(true, [&] { ++dismissals; }));

  const auto keys = hotKeys();
  ASSERT_EQ(keys.size(), 2u);
  const auto own = keys[1];
  EXPECT_EQ(own.value("keyCode", -1), 53);
  EXPECT_EQ(own.value("modifiers", -1), 0x1000);
  EXPECT_EQ(own.value("signature", std::string()), "QVND");
  EXPECT_EQ(own.value("id", -1), 1);
  EXPECT_EQ(own.value("exclusive", false), true);

  run({"input", "hotkey", "press", kSimDismissCombination});
  run({"input", "hotkey", "press", kSimDismissCombination});
  run({"input", "hotkey", "release", kSimDismissCombination});
  ASSERT_TRUE(spinUntil([&] { return dismiss->eventCount() == 1 && !dismiss->held(); }));
  EXPECT_EQ(dismissals, 1);
  EXPECT_EQ(dismiss->eventCount(), 1);

  // The display-off key's events reach its own handler past this one.
  run({"input", "hotkey", "press", "command+escape"});
  run({"input", "hotkey", "release", "command+escape"});
  ASSERT_TRUE(spinUntil([&] { return displayOffs == 1; }));
  EXPECT_EQ(dismiss->eventCount(), 1);

  dismiss->close();
  displayOff.close();
  EXPECT_TRUE(hotKeys().empty());
}

TEST_F(NotificationDismissKeySimTest, ATakenCombinationFailsWithItsStatusAndLeavesNothingRegistered) {
  run({"input", "hotkey", "take", kSimDismissCombination, "--status", "-9868"});
  auto dismiss = shortcut(NotificationDismissKey::controlEscape);
  const auto started = dismiss->start(true, [] {});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "알림 닫기 단축키 ⌃⎋를 등록하지 못했습니다 (-9868).");
  EXPECT_FALSE(dismiss->isRegistered());
  EXPECT_TRUE(hotKeys().empty());

  // Freed again, the same shortcut registers; dropped, it lets go.
  run({"input", "hotkey", "free", kSimDismissCombination});
  ASSERT_TRUE(dismiss->start(true, [] {}));
  EXPECT_EQ(hotKeys().size(), 1u);
  dismiss.reset();
  EXPECT_TRUE(hotKeys().empty());
}

}  // namespace
}  // namespace tw::testing
