#include "monitors/monitor_input_tap.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "monitors/monitor_input_tap_lifetime.hpp"
#include "monitors/testing_monitor_controls.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/input/sim_event_taps.hpp"

namespace tw {
namespace {

using testing::monitorRow;
using Method = MonitorBrightnessMethod;
using Key = MonitorMediaKey;
using Command = MonitorInputTap::Command;

constexpr uint64_t kShift = 0x20000;
constexpr uint64_t kControl = 0x40000;
constexpr uint64_t kOption = 0x80000;
constexpr uint64_t kCommand = 0x100000;

// A point on each display of the desk below.
struct Point {
  double x;
  double y;
};
constexpr Point kOnA{50, 50};
constexpr Point kOnB{150, 50};
constexpr Point kOnBuiltIn{250, 50};
constexpr Point kOnUnavailable{350, 50};
constexpr Point kNowhere{900, 900};

enum class Stroke { down, repeat, up };

// A system-defined media-key event of key type `type`.
platform::TapEvent mediaEvent(int64_t type, Stroke stroke, Point at, uint64_t flags = 0) {
  platform::TapEvent event;
  event.type = platform::tap_event::systemDefined;
  event.subtype = 8;
  event.data1 = (type << 16) | ((stroke == Stroke::up ? 0x0B : 0x0A) << 8) | (stroke == Stroke::repeat ? 1 : 0);
  event.flags = flags;
  event.locationX = at.x;
  event.locationY = at.y;
  return event;
}

platform::TapEvent keyEvent(int64_t code, Stroke stroke, Point at, uint64_t flags = 0) {
  platform::TapEvent event;
  event.type = stroke == Stroke::up ? platform::tap_event::keyUp : platform::tap_event::keyDown;
  event.keyCode = code;
  event.autorepeat = stroke == Stroke::repeat;
  event.flags = flags;
  event.locationX = at.x;
  event.locationY = at.y;
  return event;
}

constexpr int64_t kVolumeUp = 0;
constexpr int64_t kBrightnessUp = 2;
constexpr int64_t kBrightnessDown = 3;
constexpr int64_t kMute = 7;

// The tap's decisions, driven without its thread: each event is routed on
// a thread of its own, as the tap's thread would, and the commands reach the
// main loop. "A" and "B" external monitors side by side ("B" with speakers,
// the audio target), then the built-in panel "N" and "U", which has no
// brightness control.
class MonitorInputTapTest : public testing::EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    clock_.advance(std::chrono::seconds(100));
    make(MonitorInputPolicy::forwardedBrightness);
  }

  void make(MonitorInputPolicy policy) {
    tap = std::make_unique<MonitorInputTap>(
        taps_, "com.example.keys", clock_, policy, [this](const Command& command) { delivered.push_back(command); },
        [](bool, const std::optional<std::string>&) {});
    tap->update(desk());
  }

  static MonitorInputTap::Snapshot desk() {
    return {.displays = {{monitorRow("A", 1, Method::ddc, 0.5), {0, 0, 100, 100}},
                         {monitorRow("B", 2, Method::ddc, 0.5, 0.5), {100, 0, 100, 100}},
                         {monitorRow("N", 3, Method::native, 0.5), {200, 0, 100, 100}},
                         {monitorRow("U", 4, Method::unavailable, 0.5, 0.5), {300, 0, 100, 100}}},
            .audioTarget = "B"};
  }

  double now() const { return std::chrono::duration<double>(clock_.uptime()).count(); }

  bool route(const platform::TapEvent& event) {
    bool taken = false;
    std::thread([&] { taken = tap->route(event.type, event, now()); }).join();
    return taken;
  }
  void click(Point at) {
    std::thread([&] { tap->observeClick(at.x, at.y); }).join();
  }
  // The verdicts on a press, its repeats and its key-up.
  std::vector<bool> press(int64_t type, Point at, uint64_t flags = 0, int repeats = 1) {
    std::vector<bool> verdicts{route(mediaEvent(type, Stroke::down, at, flags))};
    for (int i = 0; i < repeats; ++i) verdicts.push_back(route(mediaEvent(type, Stroke::repeat, at, flags)));
    verdicts.push_back(route(mediaEvent(type, Stroke::up, at, flags)));
    return verdicts;
  }
  std::vector<Command> deliveredNow() {
    drain();
    return std::exchange(delivered, {});
  }
  Command command(Key key, std::string target, bool fine = false) const {
    return Command{.key = key, .targetID = std::move(target), .fine = fine, .time = now()};
  }

  platform::sim::SimEventTaps taps_{std::nullopt};
  std::unique_ptr<MonitorInputTap> tap;
  std::vector<Command> delivered;
};

TEST_F(MonitorInputTapTest, MasksFollowThePolicy) {
  EXPECT_EQ(tap->filteringMask(), 0x4C00u);
  EXPECT_EQ(MonitorInputTap::filteringMask(MonitorInputPolicy::mediaOnly), 0x4000u);
  EXPECT_EQ(MonitorInputTap::listenMask, (1u << 1) | (1u << 3) | (1u << 25));
}

TEST_F(MonitorInputTapTest, OnlyRecognisedMediaEventsAreTaken) {
  struct Case {
    const char* what;
    platform::TapEvent event;
  };
  auto withData1 = [](int64_t data1, int64_t subtype = 8) {
    platform::TapEvent event = mediaEvent(kBrightnessUp, Stroke::down, kOnA);
    event.data1 = data1;
    event.subtype = subtype;
    return event;
  };
  auto ofType = [](uint32_t type) {
    platform::TapEvent event = mediaEvent(kBrightnessUp, Stroke::down, kOnA);
    event.type = type;
    return event;
  };
  const Case refused[] = {
      {"another subtype", withData1((2 << 16) | 0x0A00, 7)},
      {"key state 0x0C", withData1((2 << 16) | 0x0C00)},
      {"key state 0x08", withData1((2 << 16) | 0x0800)},
      {"no media key", withData1((4 << 16) | 0x0A00)},
      {"key code 146", keyEvent(146, Stroke::down, kOnA)},
      {"a flags change", ofType(platform::tap_event::flagsChanged)},
      {"a mouse-down", ofType(platform::tap_event::leftMouseDown)},
  };
  for (const auto& each : refused) EXPECT_FALSE(route(each.event)) << each.what;
  EXPECT_TRUE(deliveredNow().empty());

  // Bits above 31 do not change the key; its key-up matches its key-down.
  EXPECT_TRUE(route(withData1((int64_t{1} << 33) | (2 << 16) | 0x0A00)));
  EXPECT_FALSE(route(mediaEvent(kBrightnessDown, Stroke::up, kOnA))) << "another key's key-up";
  EXPECT_TRUE(route(mediaEvent(kBrightnessUp, Stroke::up, kOnA)));
  // The forwarded brightness keys: one key text for the down and the up event.
  EXPECT_TRUE(route(keyEvent(145, Stroke::down, kOnA)));
  EXPECT_TRUE(route(keyEvent(145, Stroke::up, kOnA)));
  EXPECT_EQ(deliveredNow(), (std::vector{command(Key::brightnessUp, "A"), command(Key::brightnessDown, "A")}));
}

TEST_F(MonitorInputTapTest, AGameInFrontKeepsTheBrightnessKeyCodes) {
  make(MonitorInputPolicy::mediaOnly);
  EXPECT_FALSE(route(keyEvent(144, Stroke::down, kOnA)));
  EXPECT_FALSE(route(keyEvent(144, Stroke::up, kOnA)));
  EXPECT_EQ(press(kBrightnessUp, kOnA, 0, 0), (std::vector{true, true}));
  EXPECT_EQ(deliveredNow(), std::vector{command(Key::brightnessUp, "A")});
}

TEST_F(MonitorInputTapTest, ModifiersChooseTheStepOrLeaveTheKeyToTheSystem) {
  EXPECT_EQ(press(kBrightnessDown, kOnA, kShift | kOption), (std::vector{true, true, true}));
  EXPECT_EQ(deliveredNow(), (std::vector{command(Key::brightnessDown, "A", true), command(Key::brightnessDown, "A", true)}));
  for (const uint64_t kept : {kControl, kCommand, kShift, kOption, kShift | kOption | kCommand}) {
    EXPECT_EQ(press(kBrightnessDown, kOnA, kept), (std::vector{false, false, false})) << kept;
  }
  EXPECT_TRUE(deliveredNow().empty());
}

TEST_F(MonitorInputTapTest, PressesWithoutAUsableMonitorReachTheSystem) {
  EXPECT_EQ(press(kBrightnessUp, kOnBuiltIn), (std::vector{false, false, false}));
  EXPECT_EQ(press(kBrightnessUp, kOnUnavailable), (std::vector{false, false, false}));
  EXPECT_EQ(press(kBrightnessUp, kNowhere), (std::vector{false, false, false}));
  EXPECT_EQ(press(kVolumeUp, kOnA), (std::vector{true, true, true})) << "volume goes to the audio target";
  EXPECT_EQ(deliveredNow(), (std::vector{command(Key::volumeUp, "B"), command(Key::volumeUp, "B")}));

  for (const char* target : {"", "A", "Z"}) {
    auto snapshot = desk();
    snapshot.audioTarget = *target ? std::optional<std::string>(target) : std::nullopt;
    tap->update(snapshot);
    EXPECT_EQ(press(kVolumeUp, kOnB), (std::vector{false, false, false})) << target;
    EXPECT_EQ(press(kMute, kOnB), (std::vector{false, false, false})) << target;
  }
  EXPECT_TRUE(deliveredNow().empty());
}

TEST_F(MonitorInputTapTest, HeldKeysKeepTheirMonitorAndMuteActsOnce) {
  EXPECT_TRUE(route(mediaEvent(kBrightnessUp, Stroke::down, kOnA)));
  EXPECT_TRUE(route(mediaEvent(kBrightnessUp, Stroke::repeat, kOnB)));
  EXPECT_TRUE(route(mediaEvent(kBrightnessUp, Stroke::repeat, kOnBuiltIn)));
  EXPECT_TRUE(route(mediaEvent(kBrightnessUp, Stroke::up, kOnBuiltIn)));
  EXPECT_EQ(deliveredNow(), (std::vector(3, command(Key::brightnessUp, "A"))));

  EXPECT_EQ(press(kMute, kOnA, 0, 3), (std::vector{true, true, true, true, true}));
  EXPECT_EQ(deliveredNow(), std::vector{command(Key::mute, "B")});
}

TEST_F(MonitorInputTapTest, AClickPinsTheBrightnessKeysUntilAClickElsewhereOrItsDisplayGoes) {
  click(kOnB);
  press(kBrightnessUp, kOnA, 0, 0);
  EXPECT_EQ(deliveredNow(), std::vector{command(Key::brightnessUp, "B")});
  click(kNowhere);
  press(kBrightnessUp, kOnA, 0, 0);
  EXPECT_EQ(deliveredNow(), std::vector{command(Key::brightnessUp, "A")});

  click(kOnB);
  auto unplugged = desk();
  unplugged.displays.erase(unplugged.displays.begin() + 1);
  tap->update(unplugged);
  press(kBrightnessUp, kOnA, 0, 0);
  tap->update(desk());  // back again: the pin is gone for good
  press(kBrightnessUp, kOnA, 0, 0);
  EXPECT_EQ(deliveredNow(), (std::vector(2, command(Key::brightnessUp, "A"))));
}

TEST_F(MonitorInputTapTest, AtMostThirtyTwoCommandsWaitForTheMainThread) {
  // The main loop does not run: 31 presses and a held one fill the queue.
  for (int i = 0; i < 31; ++i) EXPECT_EQ(press(kBrightnessUp, kOnA, 0, 0), (std::vector{true, true})) << i;
  EXPECT_TRUE(route(mediaEvent(kBrightnessDown, Stroke::down, kOnA)));
  EXPECT_EQ(press(kBrightnessUp, kOnA, 0, 0), (std::vector{false, false})) << "the 33rd press reaches the system";
  EXPECT_TRUE(route(mediaEvent(kBrightnessDown, Stroke::repeat, kOnA))) << "a held press's repeat is still taken";
  EXPECT_TRUE(route(mediaEvent(kBrightnessDown, Stroke::up, kOnA)));
  EXPECT_EQ(deliveredNow().size(), 32u);
  EXPECT_EQ(press(kBrightnessUp, kOnA, 0, 0), (std::vector{true, true})) << "the queue drained";
  EXPECT_EQ(deliveredNow().size(), 1u);
}

TEST_F(MonitorInputTapTest, CommandsOlderThanAQuarterSecondAreDropped) {
  route(mediaEvent(kBrightnessUp, Stroke::down, kOnA));
  clock_.advance(std::chrono::milliseconds(250));
  EXPECT_EQ(deliveredNow().size(), 1u) << "a quarter second is not too old";
  route(mediaEvent(kBrightnessUp, Stroke::repeat, kOnA));
  clock_.advance(std::chrono::milliseconds(300));
  EXPECT_TRUE(deliveredNow().empty());
}

TEST_F(MonitorInputTapTest, AClosedTapTakesNothingAndDropsWhatWaits) {
  route(mediaEvent(kBrightnessUp, Stroke::down, kOnA));
  tap->close();
  tap->close();
  EXPECT_TRUE(deliveredNow().empty());
  EXPECT_FALSE(route(mediaEvent(kBrightnessDown, Stroke::down, kOnA)));
  EXPECT_TRUE(deliveredNow().empty());
}

TEST(MonitorInputTapLifetimeTest, EachItemIsInvalidatedOnceInTheOrderRetained) {
  std::vector<int> invalidated;
  MonitorInputTapLifetime<int> lifetime([&](int& item) { invalidated.push_back(item); });
  EXPECT_TRUE(lifetime.retain(1));
  EXPECT_TRUE(lifetime.retain(2));
  lifetime.close();
  lifetime.close();
  EXPECT_EQ(invalidated, (std::vector{1, 2}));
  EXPECT_FALSE(lifetime.retain(3));
  EXPECT_EQ(invalidated, (std::vector{1, 2, 3})) << "an item retained after the close goes at once";
}

}  // namespace
}  // namespace tw
