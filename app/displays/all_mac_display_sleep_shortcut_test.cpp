#include "app/displays/all_mac_display_sleep_shortcut.hpp"

#include <gtest/gtest.h>

#include "platform/runtime/tasks/testing_event_loop.hpp"

namespace tw::testing {
namespace {

using Scope = AllMacDisplaySleepShortcut::Scope;
using namespace std::chrono_literals;

// A shortcut over a registration the test presses itself, with the test's
// clock and a modifier state it sets.
class DisplaySleepShortcutTest : public EventLoopTest {
 protected:
  std::unique_ptr<AllMacDisplaySleepShortcut> make(Scope scope = Scope::all) {
    return std::make_unique<AllMacDisplaySleepShortcut>(
        scope, clock_,
        [this](AllMacDisplaySleepShortcut::Pressed pressed, AllMacDisplaySleepShortcut::Lost lost)
            -> Expected<AllMacDisplaySleepShortcut::Unregister, QuorvaneError> {
          ++registrations;
          if (refusal) return Unexpected{*refusal};
          press = std::move(pressed);
          lose = std::move(lost);
          return AllMacDisplaySleepShortcut::Unregister([this] { ++unregistrations; });
        },
        nullptr, [this] { return !modifierHeld; });
  }
  void pressAndRelease() {
    press(true);
    press(false);
  }

  AllMacDisplaySleepShortcut::Pressed press;
  AllMacDisplaySleepShortcut::Lost lose;
  std::optional<QuorvaneError> refusal;
  int registrations = 0;
  int unregistrations = 0;
  bool modifierHeld = false;
  int actions = 0;
};

TEST_F(DisplaySleepShortcutTest, ActsOncePerReleaseAtMostOnceASecond) {
  auto shortcut = make();
  ASSERT_TRUE(shortcut->start(true, [&] { ++actions; }));
  EXPECT_TRUE(shortcut->isRegistered());
  press(false);  // a release without its press
  EXPECT_EQ(actions, 0);
  pressAndRelease();
  advance(900ms);
  pressAndRelease();
  EXPECT_EQ(actions, 1);
  EXPECT_EQ(shortcut->eventCount(), 1) << "a release within the second is not counted";
  advance(100ms);
  pressAndRelease();
  EXPECT_EQ(actions, 2);
  EXPECT_EQ(shortcut->eventCount(), 2);
}

TEST_F(DisplaySleepShortcutTest, AReleaseWithAModifierHeldActsOnceTheModifiersAreLetGo) {
  auto shortcut = make();
  ASSERT_TRUE(shortcut->start(true, [&] { ++actions; }));
  modifierHeld = true;
  pressAndRelease();
  EXPECT_EQ(shortcut->eventCount(), 1);
  EXPECT_TRUE(shortcut->waitingForRelease());
  advance(5s);
  EXPECT_EQ(actions, 0);
  modifierHeld = false;
  advance(20ms);
  EXPECT_EQ(actions, 1) << "seen at the next check";
  EXPECT_FALSE(shortcut->waitingForRelease());
  advance(1s);
  EXPECT_EQ(actions, 1);
}

TEST_F(DisplaySleepShortcutTest, ModifiersHeldThirtySecondsRunNothing) {
  auto shortcut = make();
  ASSERT_TRUE(shortcut->start(true, [&] { ++actions; }));
  modifierHeld = true;
  pressAndRelease();
  for (int i = 0; i < 1500; ++i) advance(20ms);
  EXPECT_FALSE(shortcut->waitingForRelease());
  modifierHeld = false;
  advance(1s);
  EXPECT_EQ(actions, 0);
}

TEST_F(DisplaySleepShortcutTest, APressDuringTheWaitCancelsIt) {
  auto shortcut = make();
  ASSERT_TRUE(shortcut->start(true, [&] { ++actions; }));
  modifierHeld = true;
  pressAndRelease();
  press(true);
  EXPECT_FALSE(shortcut->waitingForRelease());
  modifierHeld = false;
  press(false);  // within the second of the accepted release: nothing at all
  advance(1s);
  EXPECT_EQ(actions, 0);
  EXPECT_EQ(shortcut->eventCount(), 1);
}

TEST_F(DisplaySleepShortcutTest, CloseCancelsTheWaitBeforeItLetsTheKeyGo) {
  auto shortcut = make();
  ASSERT_TRUE(shortcut->start(true, [&] { ++actions; }));
  modifierHeld = true;
  pressAndRelease();
  shortcut->close();
  EXPECT_FALSE(shortcut->waitingForRelease());
  EXPECT_FALSE(shortcut->isRegistered());
  EXPECT_EQ(unregistrations, 1);
  modifierHeld = false;
  advance(1s);
  EXPECT_EQ(actions, 0) << "a late modifier release runs no stale action";
  EXPECT_EQ(shortcut->eventCount(), 1) << "counts stay";
  pressAndRelease();
  EXPECT_EQ(actions, 0) << "a closed key ignores presses";
}

TEST_F(DisplaySleepShortcutTest, StartRegistersOnlyWhenAllowedAndKeepsAnEarlierAction) {
  auto shortcut = make();
  ASSERT_TRUE(shortcut->start(false, [&] { ADD_FAILURE(); }));
  EXPECT_EQ(registrations, 0);
  EXPECT_FALSE(shortcut->isRegistered());
  ASSERT_TRUE(shortcut->start(true, [&] { ++actions; }));
  ASSERT_TRUE(shortcut->start(true, [&] { ADD_FAILURE() << "the first action stays"; }));
  ASSERT_TRUE(shortcut->start(false, [&] { ADD_FAILURE(); }));
  EXPECT_EQ(registrations, 1);
  EXPECT_TRUE(shortcut->isRegistered());
  pressAndRelease();
  EXPECT_EQ(actions, 1);

  refusal = QuorvaneError("refused");
  shortcut->close();
  const auto refused = shortcut->start(true, [&] { ADD_FAILURE(); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "refused");
  EXPECT_FALSE(shortcut->isRegistered());
}

TEST_F(DisplaySleepShortcutTest, AKeyTheSystemTookAwayReadsAsUnregisteredUntilTheNextStart) {
  auto shortcut = make();
  ASSERT_TRUE(shortcut->start(true, [&] { ++actions; }));
  lose();
  EXPECT_FALSE(shortcut->isRegistered());
  EXPECT_EQ(unregistrations, 1);
  ASSERT_TRUE(shortcut->start(true, [&] { ++actions; }));
  EXPECT_TRUE(shortcut->isRegistered());
  EXPECT_EQ(registrations, 2);
}

TEST(AllMacEscapePressTest, OnlyEscapeWithExactlyCommandAndOptionPresses) {
  struct Case {
    const char* name;
    bool held;
    bool down;
    uint64_t flags;
    std::optional<bool> report;
    bool heldAfter;
  };
  const Case cases[] = {
      {"command and option", false, true, 0x180000, true, true},
      {"with caps lock and a device bit", false, true, 0x190000 | 0x100, true, true},
      {"with shift", false, true, 0x1A0000, std::nullopt, false},
      {"with control", false, true, 0x1C0000, std::nullopt, false},
      {"command alone", false, true, 0x100000, std::nullopt, false},
      {"option alone", false, true, 0x080000, std::nullopt, false},
      {"repeat while held", true, true, 0x180000, std::nullopt, true},
      {"key up while held", true, false, 0, false, false},
      {"key up not held", false, false, 0x180000, std::nullopt, false},
  };
  for (const auto& c : cases) {
    AllMacEscapePress press{c.held};
    EXPECT_EQ(press.receive(c.down, c.flags), c.report) << c.name;
    EXPECT_EQ(press.held, c.heldAfter) << c.name;
  }
}

}  // namespace
}  // namespace tw::testing
