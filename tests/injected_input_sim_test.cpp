// A person's input on a simulated Mac as the event taps see it: where each
// pointer, click and scroll event happens, the key codes of named keys, the
// buttons and keys held from one `tarnwick-sim input` command to the next,
// and an active tap that passes an event changed or turns itself on again.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "platform/mac/input/event_tap_source.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/input/sim_event_taps.hpp"
#include "platform/sim/input/sim_input.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {
namespace {

namespace tap = platform::tap_event;

constexpr const char* kInputBundle = "com.vesk.Quorvane.background";
// Pointer, button, key and scroll events.
constexpr uint64_t kInputMask = 0xE401CFE;

class InjectedInputSimTest : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(mac_.initialized());
    run({"permissions", "set", kInputBundle, "accessibility", "on", "listen", "granted"});
  }

  platform::sim::CommandResult sim(std::vector<std::string> words) { return mac_.simInProcess(std::move(words)); }
  void run(std::vector<std::string> words) {
    const auto result = sim(words);
    ASSERT_EQ(result.exit, 0) << result.err;
  }
  // Runs a command on a thread of its own while this thread's loop answers
  // for the active taps, as the Mac waits for them.
  void runAnswered(std::vector<std::string> words) {
    auto done = std::async(std::launch::async, [this, words] { return sim(words); });
    ASSERT_TRUE(spinUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const auto result = done.get();
    ASSERT_EQ(result.exit, 0) << result.err;
  }
  // A listen-only tap at the session location, which sees what every
  // earlier tap passed on.
  std::unique_ptr<platform::EventTap> listening() {
    return taps_.create(kInputBundle, platform::TapLocation::session, platform::TapPlacement::tailAppend, true,
                        kInputMask);
  }
  json::Json input() const { return platform::sim::readInput(home_); }
  std::pair<double, double> pointer() const {
    const auto at = input()["pointer"];
    return {at.value("x", -1.0), at.value("y", -1.0)};
  }

  SimulatedMac mac_;
  platform::sim::SimHome home_{mac_.home()};
  platform::sim::SimEventTaps taps_{home_};
};

// The built-in panel spans (0, 0, 1512, 982), the monitor right of it
// (1512, 0, 2560, 1440).
TEST_F(InjectedInputSimTest, PointerEventsHappenWhereTheSystemKeepsTheCursor) {
  auto seen = listening();
  ASSERT_TRUE(seen);
  struct Row {
    std::pair<double, double> from;
    std::vector<std::string> command;
    uint32_t type;
    std::pair<double, double> at;  // the event's location, and the pointer's after it
  };
  const std::vector<Row> rows = {
      {{100, 100}, {"input", "move", "50,-20"}, tap::mouseMoved, {150, 80}},
      {{1500, 100}, {"input", "move", "40,0"}, tap::mouseMoved, {1540, 100}},      // onto the monitor
      {{1500, 900}, {"input", "move", "0,200"}, tap::mouseMoved, {1500, 981}},     // held on the panel
      {{4000, 100}, {"input", "drag", "200,-300"}, tap::leftMouseDragged, {4071, 0}},
      {{10, 10}, {"input", "move", "-30,5"}, tap::mouseMoved, {0, 15}},
      {{300, 200}, {"input", "scroll", "0,-3"}, tap::scrollWheel, {300, 200}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command[1] + " " + row.command[2]);
    run({"input", "move", "--to", std::to_string(row.from.first) + "," + std::to_string(row.from.second)});
    run(row.command);
    const auto events = seen->take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, row.type);
    EXPECT_EQ(std::pair(events[0].locationX, events[0].locationY), row.at);
    EXPECT_EQ(pointer(), row.at);
  }

  // A click happens at the pointer, with its button's number.
  run({"input", "click", "--button", "right"});
  const auto click = seen->take();
  ASSERT_EQ(click.size(), 2u);
  EXPECT_EQ(click[0].type, tap::rightMouseDown);
  EXPECT_EQ(click[1].type, tap::rightMouseUp);
  EXPECT_EQ(click[1].mouseButton, 1);
  EXPECT_EQ(std::pair(click[1].locationX, click[1].locationY), std::pair(300.0, 200.0));
}

TEST_F(InjectedInputSimTest, NamedKeysCarryTheirKeyCodes) {
  auto seen = listening();
  ASSERT_TRUE(seen);
  const std::vector<std::pair<std::string, int64_t>> keys = {{"a", 0}, {"s", 1}, {"z", 6}, {"q", 12},
                                                             {"m", 46}, {"escape", 53}};
  for (const auto& [key, code] : keys) {
    run({"input", "key", key, "--down", "--up"});
    const auto events = seen->take();
    ASSERT_EQ(events.size(), 2u) << key;
    EXPECT_EQ(events[0].type, tap::keyDown) << key;
    EXPECT_EQ(events[1].type, tap::keyUp) << key;
    EXPECT_EQ(events[0].keyCode, code) << key;
    EXPECT_EQ(events[1].keyCode, code) << key;
  }
}

TEST_F(InjectedInputSimTest, ButtonsAndKeysStayHeldUntilLetGo) {
  auto seen = listening();
  ASSERT_TRUE(seen);
  run({"input", "move", "--to", "200,300"});
  run({"input", "button", "1", "--down"});
  EXPECT_TRUE(taps_.buttonDown(1));
  EXPECT_FALSE(taps_.buttonDown(0));
  // A move with a button held is that button's drag.
  run({"input", "move", "5,0"});
  run({"input", "button", "3", "--down"});
  run({"input", "button", "1", "--up"});
  run({"input", "move", "5,0"});
  const auto events = seen->take();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].type, tap::rightMouseDown);
  EXPECT_EQ(events[1].type, tap::rightMouseDragged);
  EXPECT_EQ(events[1].mouseButton, 1);
  EXPECT_EQ(events[2].type, tap::otherMouseDown);
  EXPECT_EQ(events[2].mouseButton, 3);
  EXPECT_EQ(events[3].type, tap::rightMouseUp);
  EXPECT_EQ(std::pair(events[3].locationX, events[3].locationY), std::pair(205.0, 300.0));
  EXPECT_EQ(events[4].type, tap::otherMouseDragged);
  EXPECT_FALSE(taps_.buttonDown(1));
  EXPECT_TRUE(taps_.buttonDown(3));
  EXPECT_EQ(sim({"input", "button", "5", "--down"}).exit, 2);

  // Only a key pressed by --down alone stays held; its key-up lets it go,
  // and keys the keyboard does not hold (brightness 144) are never held.
  const std::vector<std::pair<std::vector<std::string>, bool>> strokes = {
      {{"input", "key", "a", "--down"}, true},      {{"input", "key", "a", "--repeat", "2"}, true},
      {{"input", "key", "a", "--up"}, false},       {{"input", "key", "a"}, false},
      {{"input", "key", "a", "--down", "--up"}, false}, {{"input", "key", "escape", "--down"}, true},
  };
  for (const auto& [command, held] : strokes) {
    run(command);
    const int64_t code = command[2] == "escape" ? 53 : 0;
    EXPECT_EQ(taps_.keyDown(static_cast<int>(code)), held) << command.size() << " words for " << command[2];
  }
  run({"input", "key", "144", "--down"});
  EXPECT_FALSE(taps_.keyDown(144));
  EXPECT_EQ(input()["heldKeys"], json::Json::array({53}));
  EXPECT_EQ(input()["heldButtons"], json::Json::array({3}));
}

TEST_F(InjectedInputSimTest, AnActiveTapPassesAChangedEventAndThePointerGoesWhereItSays) {
  std::shared_ptr<platform::EventTap> active =
      taps_.create(kInputBundle, platform::TapLocation::session, platform::TapPlacement::headInsert, false, kInputMask);
  auto seen = listening();
  ASSERT_TRUE(active);
  ASSERT_TRUE(seen);
  enum class Verdict { pass, swallow, change };
  Verdict verdict = Verdict::pass;
  auto source = platform::EventTapSource::make(active, [&](const platform::TapEvent& event) -> platform::TapAnswer {
    if (verdict == Verdict::swallow) return true;
    if (verdict == Verdict::pass) return false;
    platform::TapEvent changed = event;
    changed.type = tap::mouseMoved;
    changed.locationX = 700;
    changed.locationY = 40;
    return std::optional(changed);
  });
  ASSERT_TRUE(source);
  source->add();

  struct Row {
    Verdict verdict;
    const char* said;  // the route's verdict in input-log.jsonl
    uint32_t seenType;  // what the later tap sees; 0 for nothing
    std::pair<double, double> pointer;
  };
  const std::vector<Row> rows = {
      {Verdict::pass, "pass", tap::leftMouseDragged, {110, 100}},
      {Verdict::swallow, "swallow", 0, {100, 100}},
      {Verdict::change, "modified", tap::mouseMoved, {700, 40}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.said);
    verdict = row.verdict;
    run({"input", "move", "--to", "100,100"});
    ASSERT_NO_FATAL_FAILURE(runAnswered({"input", "drag", "10,0"}));
    EXPECT_EQ(pointer(), row.pointer);
    const auto events = seen->take();
    if (row.seenType == 0) {
      EXPECT_TRUE(events.empty());
    } else {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].type, row.seenType);
      EXPECT_EQ(std::pair(events[0].locationX, events[0].locationY), row.pointer);
    }
    const auto log = platform::sim::readRecords(home_, "input-log.jsonl");
    ASSERT_TRUE(log && !log->empty());
    EXPECT_EQ(log->back()["route"][0]["verdict"], row.said) << log->back().dump();
  }
}

TEST_F(InjectedInputSimTest, ADisabledTapTurnedOnAgainIsAskedAgain) {
  std::shared_ptr<platform::EventTap> active =
      taps_.create(kInputBundle, platform::TapLocation::session, platform::TapPlacement::headInsert, false, kInputMask);
  ASSERT_TRUE(active);
  std::vector<uint32_t> types;
  auto source = platform::EventTapSource::make(active, [&](const platform::TapEvent& event) {
    types.push_back(event.type);
    return event.type == tap::keyDown;
  });
  ASSERT_TRUE(source);
  source->add();
  const auto tapEntry = [&] { return input()["taps"][0]; };

  run({"input", "disable-taps", "user"});
  ASSERT_TRUE(spinUntil([&] { return !types.empty(); }));
  EXPECT_EQ(types[0], platform::kTapDisabledByUserInput);
  EXPECT_EQ(tapEntry()["enabled"], false);
  EXPECT_EQ(tapEntry()["disabledBy"], "user");
  // Disabled, it is passed by.
  run({"input", "key", "a", "--down", "--up"});
  EXPECT_EQ(types.size(), 1u);

  active->enable();
  EXPECT_EQ(tapEntry()["enabled"], true);
  EXPECT_TRUE(tapEntry()["disabledBy"].is_null());
  auto result = std::async(std::launch::async, [this] { return sim({"input", "key", "a", "--json"}); });
  ASSERT_TRUE(spinUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(json::Json::parse(result.get().out, nullptr, false).value("end", std::string()), "swallowed");
  EXPECT_EQ(types.back(), tap::keyDown);
}

TEST_F(InjectedInputSimTest, ACallbackMayEndItsOwnSource) {
  std::shared_ptr<platform::EventTap> active =
      taps_.create(kInputBundle, platform::TapLocation::session, platform::TapPlacement::headInsert, false, kInputMask);
  ASSERT_TRUE(active);
  std::unique_ptr<platform::EventTapSource> source;
  source = platform::EventTapSource::make(active, [&](const platform::TapEvent&) {
    // As an owner that stops listening on the key it waited for.
    active->invalidate();
    source.reset();
    return true;
  });
  ASSERT_TRUE(source);
  source->add();
  auto result = std::async(std::launch::async, [this] { return sim({"input", "key", "a", "--json"}); });
  ASSERT_TRUE(spinUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(json::Json::parse(result.get().out, nullptr, false).value("end", std::string()), "swallowed");
  EXPECT_FALSE(source);
  drain();
  EXPECT_EQ(json::Json::parse(sim({"input", "key", "a", "--json"}).out, nullptr, false).value("end", std::string()),
            "system");
}

}  // namespace
}  // namespace tw::testing
