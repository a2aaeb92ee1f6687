// The display-off and rotation hot keys on a simulated Mac: registrations in
// its hot-key registry, combinations other applications hold, the keyboard
// tap that stands in for a taken Command-Option-Escape, and presses made
// with `tarnwick-sim input hotkey`.

#include <gtest/gtest.h>

#include "app/displays/all_mac_display_sleep_shortcut.hpp"
#include "app/displays/display_rotation_shortcut_keys.hpp"
#include "bundle/app_text.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/displays/sim_displays.hpp"
#include "platform/sim/input/sim_event_taps.hpp"
#include "platform/sim/input/sim_hot_keys.hpp"
#include "platform/sim/input/sim_input.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {
namespace {

using Scope = AllMacDisplaySleepShortcut::Scope;
using namespace std::chrono_literals;

constexpr const char* kHotKeyBundle = "com.vesk.Quorvane.background";
constexpr const char* kAllCombination = "command+option+escape";
constexpr const char* kLocalCombination = "command+escape";

class HotKeysSimTest : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(mac_.initialized());
  }

  platform::sim::CommandResult sim(std::vector<std::string> words) {
    words.push_back("--home");
    words.push_back(mac_.home());
    return platform::sim::runCommand(words);
  }
  void run(std::vector<std::string> words) {
    const auto result = sim(words);
    ASSERT_EQ(result.exit, 0) << result.err;
  }
  // Where the last injected event ended: "swallowed", "hotKey" or "system".
  std::string injected(std::vector<std::string> words) {
    words.push_back("--json");
    const auto result = sim(words);
    EXPECT_EQ(result.exit, 0) << result.err;
    return json::Json::parse(result.out, nullptr, false).value("end", std::string());
  }

  std::unique_ptr<AllMacDisplaySleepShortcut> shortcut(Scope scope) {
    return std::make_unique<AllMacDisplaySleepShortcut>(
        scope, clock_, AllMacDisplaySleepShortcut::defaultRegistration(scope, hotKeys_, taps_, kHotKeyBundle), nullptr,
        AllMacDisplaySleepShortcut::noModifierHeld(taps_));
  }
  json::Json input() { return platform::sim::readInput(home_); }

  SimulatedMac mac_;
  platform::sim::SimHome home_{mac_.home()};
  platform::sim::SimHotKeys hotKeys_{home_};
  platform::sim::SimEventTaps taps_{home_};
  platform::sim::SimDisplays displays_{home_};
};

TEST_F(HotKeysSimTest, EachScopeAnswersOnlyItsOwnKey) {
  auto all = shortcut(Scope::all);
  auto local = shortcut(Scope::local);
  int allActions = 0;
  int localActions = 0;
  ASSERT_TRUE(all->start(true, [&] { ++allActions; }));
  ASSERT_TRUE(local->start(true, [&] { ++localActions; }));
  ASSERT_EQ(input()["hotKeys"].size(), 2u);

  EXPECT_EQ(injected({"input", "hotkey", "press", kLocalCombination}), "hotKey");
  EXPECT_EQ(injected({"input", "hotkey", "release", kLocalCombination}), "hotKey");
  ASSERT_TRUE(spinUntil([&] { return localActions == 1; }));
  EXPECT_EQ(allActions, 0);
  run({"input", "hotkey", "press", kAllCombination});
  run({"input", "hotkey", "release", kAllCombination});
  ASSERT_TRUE(spinUntil([&] { return allActions == 1; }));
  EXPECT_EQ(localActions, 1);
  EXPECT_EQ(all->eventCount(), 1);
  EXPECT_EQ(local->eventCount(), 1);

  // A release with Command still down acts once the modifiers clear.
  clock_.advance(2s);
  run({"input", "hotkey", "press", kLocalCombination});
  run({"input", "modifiers", "0x100000"});
  run({"input", "hotkey", "release", kLocalCombination});
  ASSERT_TRUE(spinUntil([&] { return local->waitingForRelease(); }));
  advance(100ms);
  EXPECT_EQ(localActions, 1);
  run({"input", "modifiers", "0"});
  advance(20ms);
  EXPECT_EQ(localActions, 2);

  local->close();
  all->close();
  EXPECT_TRUE(input()["hotKeys"].empty());
  EXPECT_EQ(injected({"input", "hotkey", "press", kLocalCombination}), "system");
}

TEST_F(HotKeysSimTest, RegistrationFailuresSayWhyAndLeaveNothingRegistered) {
  run({"input", "hotkey", "take", kLocalCombination});
  auto local = shortcut(Scope::local);
  auto taken = local->start(true, [] {});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, AppText::format("%@ is already in use.", {std::string("⌘⎋")}));
  EXPECT_FALSE(local->isRegistered());

  run({"input", "hotkey", "take", kLocalCombination, "--status", "-25"});
  auto other = local->start(true, [] {});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message,
            AppText::format("Couldn’t register the display-off shortcut (%d).", {int64_t{-25}}));
  EXPECT_NE(other.error().message.find("-25"), std::string::npos) << "printed signed";

  run({"input", "hotkey", "free", kLocalCombination});
  run({"fault", "add", "api:hotKeys.install", "--status", "-108", "--count", "1"});
  auto install = local->start(true, [] {});
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error().message,
            AppText::format("Couldn’t register the display-off shortcut (%d).", {int64_t{-108}}));

  // Command-Option-Escape taken and no Accessibility: no tap either.
  run({"input", "hotkey", "take", kAllCombination});
  auto all = shortcut(Scope::all);
  auto refused = all->start(true, [] {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, AppText::string("Allow Accessibility access to use ⌘⌥Esc."));
  EXPECT_FALSE(all->isRegistered());
  EXPECT_TRUE(input()["hotKeys"].empty());
  EXPECT_TRUE(input()["taps"].empty());
}

TEST_F(HotKeysSimTest, ATakenCommandOptionEscapeIsReadFromAKeyboardTap) {
  run({"permissions", "set", kHotKeyBundle, "accessibility", "on"});
  run({"input", "hotkey", "take", kAllCombination});
  auto all = shortcut(Scope::all);
  int actions = 0;
  ASSERT_TRUE(all->start(true, [&] { ++actions; }));
  EXPECT_TRUE(all->isRegistered());
  ASSERT_EQ(input()["taps"].size(), 1u);
  EXPECT_EQ(input()["taps"][0]["location"], "hid");
  EXPECT_EQ(input()["taps"][0]["listenOnly"], false);
  EXPECT_EQ(input()["taps"][0]["mask"], "0xC00");

  // Passed on: another key, and Escape with Shift or without Option.
  EXPECT_EQ(injected({"input", "hotkey", "press", "command+option+left"}), "system");
  EXPECT_EQ(injected({"input", "hotkey", "press", "shift+command+option+escape"}), "system");
  EXPECT_EQ(injected({"input", "hotkey", "press", kLocalCombination}), "system");
  EXPECT_EQ(injected({"input", "hotkey", "release", kLocalCombination}), "system");
  // The press, its repeats and its release are taken from the system.
  EXPECT_EQ(injected({"input", "hotkey", "press", kAllCombination}), "swallowed");
  EXPECT_EQ(injected({"input", "hotkey", "press", kAllCombination}), "swallowed");
  EXPECT_EQ(injected({"input", "hotkey", "release", kAllCombination}), "swallowed");
  ASSERT_TRUE(spinUntil([&] { return actions == 1; }));
  drainMainThread();
  EXPECT_EQ(all->eventCount(), 1);

  // The system disables the tap: the key no longer works, and says so.
  run({"input", "disable-taps", "timeout"});
  ASSERT_TRUE(spinUntil([&] { return !all->isRegistered(); }));
  EXPECT_TRUE(input()["taps"].empty());
  EXPECT_EQ(injected({"input", "hotkey", "press", kAllCombination}), "system");
  ASSERT_TRUE(all->start(true, [&] { ++actions; }));
  EXPECT_TRUE(all->isRegistered());
  all->close();
  EXPECT_TRUE(input()["taps"].empty());
}

TEST_F(HotKeysSimTest, RotationKeysRegisterWhatTheSwitchesAskAndUndoAPartialRegistration) {
  DisplayRotationShortcutKeys keys(DisplayRotationShortcutKeys::defaultRegistration(hotKeys_), &displays_);
  std::vector<DisplayRotationShortcut> pressed;
  ASSERT_TRUE(keys.start(true, true, false, [&](DisplayRotationShortcut s) { pressed.push_back(s); }));
  const auto registered = input()["hotKeys"];
  ASSERT_EQ(registered.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(registered[i]["signature"], "QVRT");
    EXPECT_EQ(registered[i]["id"], i + 1);
    EXPECT_EQ(registered[i]["modifiers"], 0x1800);
  }

  run({"input", "hotkey", "press", "control+option+right"});
  // The same switches again keep the keys and only swap the action.
  ASSERT_TRUE(keys.start(true, true, false, [&](DisplayRotationShortcut s) { pressed.push_back(s); }));
  EXPECT_EQ(input()["hotKeys"], registered);
  run({"input", "hotkey", "release", "control+option+right"});
  ASSERT_TRUE(spinUntil([&] { return pressed.size() == 1; }));
  EXPECT_EQ(pressed[0], DisplayRotationShortcut::right);
  EXPECT_EQ(keys.eventCount(), 1);
  EXPECT_EQ(keys.lastAction(), DisplayRotationShortcut::right);

  // A press under other bindings completes nothing after the change.
  run({"input", "hotkey", "press", "control+option+up"});
  drainMainThread();
  ASSERT_TRUE(keys.start(true, true, true, [&](DisplayRotationShortcut s) { pressed.push_back(s); }));
  EXPECT_EQ(keys.registeredCount(), 5);
  run({"input", "hotkey", "release", "control+option+up"});
  drainMainThread();
  EXPECT_EQ(pressed.size(), 1u);

  keys.close();
  run({"input", "hotkey", "take", "control+option+left"});
  auto failed = keys.start(true, true, true, [](DisplayRotationShortcut) {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            AppText::format("Couldn’t register %@ (%d). Turn it off here or free it in the other app.",
                            {std::string("⌃⌥←"), int64_t{-9878}}));
  EXPECT_TRUE(input()["hotKeys"].empty()) << "upright, right and down are let go again";
  EXPECT_EQ(keys.registeredCount(), 0);
}

TEST_F(HotKeysSimTest, ThePointerNamesTheDisplayUnderIt) {
  const auto screens = displays_.screens();
  ASSERT_GE(screens.size(), 1u);
  const auto& main = screens[0];
  const auto number = main.number->get<uint32_t>();
  run({"input", "move", "--to", "10,10"});
  const auto target = DisplayRotationShortcutKeys::pointerTarget(displays_);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->action, DisplayRotationAction::rotate);
  EXPECT_EQ(target->displayID, number);
  EXPECT_EQ(target->displayUUID, displays_.facts(number)->uuid);
  EXPECT_FALSE(target->degrees);
  EXPECT_FALSE(target->machineID);

  run({"input", "move", "--to", "-100000,-100000"});
  EXPECT_FALSE(DisplayRotationShortcutKeys::pointerTarget(displays_));
}

}  // namespace
}  // namespace tw::testing
