#include "routing/native/routing_native_injector.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/runtime/tasks/testing_application.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"
#include "platform/sim/cli/testing_sim_mac.hpp"
#include "platform/sim/input/sim_event_poster.hpp"
#include "platform/sim/input/sim_event_taps.hpp"
#include "platform/sim/state/jsonl_log.hpp"

namespace tw::native_injector_test {
namespace {

using namespace std::chrono_literals;
using Input = RoutingNativeInput;

constexpr const char* kBundle = "com.example.Receiver";

Input key(uint16_t code, bool down, bool repeat = false, uint64_t flags = 0) {
  return {Input::Key{code, down, repeat, flags}};
}
Input button(int64_t number, bool down, uint64_t flags = 0) { return {Input::Button{number, down, {10, 20}, flags}}; }
Input pointer(uint64_t flags = 0) { return {Input::Pointer{{30, 40}, flags}}; }

// One posted event as the simulated Mac recorded it, in a line a test can
// compare.
std::string described(const json::Json& event) {
  const std::string kind = event.at("kind").get<std::string>();
  std::string text = kind;
  if (event.contains("keyCode")) {
    text += " key " + std::to_string(event.at("keyCode").get<int>());
    if (event.at("autorepeat").get<bool>()) text += " repeat";
  } else if (event.contains("wheel1")) {
    text += " " + event.at("units").get<std::string>() + " " + std::to_string(event.at("wheel1").get<int>()) + "," +
            std::to_string(event.at("wheel2").get<int>()) + "," + std::to_string(event.at("wheel3").get<int>());
  } else {
    text += " button " + std::to_string(event.at("buttonNumber").get<int>());
    if (event.at("clickState").get<int>() != 0) text += " click " + std::to_string(event.at("clickState").get<int>());
  }
  char flags[32];
  std::snprintf(flags, sizeof(flags), " flags 0x%llX", static_cast<unsigned long long>(event.at("flags").get<uint64_t>()));
  return text + flags;
}

class RoutingNativeInjectorTest : public testing::SimMacTest {
 protected:
  void SetUp() override {
    SimMacTest::SetUp();
    ASSERT_EQ(command({"permissions", "set", kBundle, "post", "on"}).exit, 0);
  }

  Expected<std::unique_ptr<RoutingNativeInjector>, QuorvaneError> make(double timeout = 1.5,
                                                                       std::vector<Frame> frames = {{0, 0, 100, 100}}) {
    return RoutingNativeInjector::make(std::move(frames), {poster_, clock_, kBundle}, timeout);
  }
  std::unique_ptr<RoutingNativeInjector> started() {
    auto injector = make();
    EXPECT_TRUE(injector) << injector.error().message;
    return injector ? std::move(*injector) : nullptr;
  }

  // Every event posted so far, once the session's deliveries are done.
  std::vector<json::Json> posted() const {
    platform::sim::SimEventPoster::waitForSessionDeliveries();
    auto records = platform::sim::readRecords(mac_, "events.jsonl");
    return records ? std::move(*records) : std::vector<json::Json>{};
  }
  std::vector<std::string> postedLines() const {
    std::vector<std::string> lines;
    for (const auto& event : posted()) lines.push_back(described(event));
    return lines;
  }
  void fault(const std::string& target, const std::string& match = "") {
    std::vector<std::string> words = {"fault", "add", target, "--error", "x", "--count", "1"};
    if (!match.empty()) words.insert(words.end(), {"--match", match});
    ASSERT_EQ(command(words).exit, 0);
  }

  std::unique_ptr<QCoreApplication> application_ = testing::applicationForTest();
  platform::sim::SimHome mac_{home()};
  platform::sim::SimEventPoster poster_{mac_};
  platform::ManualClock clock_{0s, 1000s};
};

TEST_F(RoutingNativeInjectorTest, SynthesisesEachInputWithItsModifierChangesAndTheTag) {
  auto injector = started();
  const std::vector<Input> inputs = {
      pointer(0x20000),
      pointer(0),
      pointer(0x10000),
      button(3, true),
      button(1, true),
      pointer(),
      button(1, false),
      pointer(),
      button(3, false),
      button(0, true),
      button(0, false),
      key(12, true),
      key(12, true, true),
      key(12, false, false, 0x40000),
      {Input::Modifiers{0x100000}},
      {Input::Scroll{2.5, -2.5, {1, 1}, 0}},
  };
  for (const Input& input : inputs) ASSERT_TRUE(injector->inject(input)) << postedLines().size();
  const std::vector<std::string> expected = {
      "flagsChanged key 56 flags 0x20000",
      "mouseMoved button 0 flags 0x20000",
      "flagsChanged key 56 flags 0x0",
      "mouseMoved button 0 flags 0x0",
      "mouseMoved button 0 flags 0x10000",
      "otherMouseDown button 3 click 1 flags 0x0",
      "rightMouseDown button 1 click 1 flags 0x0",
      "rightMouseDragged button 1 flags 0x0",
      "rightMouseUp button 1 click 1 flags 0x0",
      "otherMouseDragged button 3 flags 0x0",
      "otherMouseUp button 3 click 1 flags 0x0",
      "leftMouseDown button 0 click 1 flags 0x0",
      "leftMouseUp button 0 click 1 flags 0x0",
      "keyDown key 12 flags 0x0",
      "keyDown key 12 repeat flags 0x0",
      "flagsChanged key 59 flags 0x40000",
      "keyUp key 12 flags 0x40000",
      "flagsChanged key 59 flags 0x0",
      "flagsChanged key 55 flags 0x100000",
      "flagsChanged key 55 flags 0x0",
      "scrollWheel pixel -3,3,0 flags 0x0",
  };
  const auto events = posted();
  EXPECT_EQ(postedLines(), expected);
  for (const auto& event : events) EXPECT_EQ(event.at("userData").get<int64_t>(), RoutingNativeInjector::eventTag);
  EXPECT_EQ(events.at(1).at("location"), json::Json({{"x", 30.0}, {"y", 40.0}}));
  EXPECT_EQ(events.back().at("location"), json::Json({{"x", 1.0}, {"y", 1.0}}));
}

TEST_F(RoutingNativeInjectorTest, EndingOrDroppingReleasesKeysThenButtonsThenModifiers) {
  const std::vector<std::string> releases = {
      "keyUp key 0 flags 0x20000",
      "keyUp key 12 flags 0x20000",
      "leftMouseUp button 0 click 1 flags 0x20000",
      "flagsChanged key 56 flags 0x0",
  };
  for (const bool dropped : {false, true}) {
    auto injector = started();
    for (const Input& input : {key(12, true, false, 0x20000), key(0, true, false, 0x20000), button(0, true, 0x20000)}) {
      ASSERT_TRUE(injector->inject(input));
    }
    const size_t before = posted().size();
    if (dropped) {
      injector.reset();
    } else {
      injector->end();
      injector->end();
      EXPECT_TRUE(injector->ended());
      EXPECT_FALSE(injector->expired());
      EXPECT_FALSE(injector->timerRunning());
    }
    const auto lines = postedLines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()), releases) << dropped;
  }
}

TEST_F(RoutingNativeInjectorTest, ARefusedInputPostsNothingAndEndsTheSession) {
  auto injector = started();
  ASSERT_TRUE(injector->inject(key(12, true)));
  const auto refused = injector->inject(pointer(0x1000000));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "지원하지 않는 보조 키 입력입니다.");
  EXPECT_TRUE(injector->ended());
  // The held key is released, and nothing of the refused input went out.
  EXPECT_EQ(postedLines(), (std::vector<std::string>{"keyDown key 12 flags 0x0", "keyUp key 12 flags 0x0"}));
  EXPECT_EQ(injector->inject(pointer()).error().message, "입력 전달 연결이 종료되었습니다.");
}

TEST_F(RoutingNativeInjectorTest, AnEventThatCannotBeMadeEndsTheSession) {
  struct Case {
    const char* match;
    Input input;
    const char* message;
  };
  const Case cases[] = {
      {"kind=leftMouseDragged", pointer(), "전달할 입력을 만들지 못했습니다."},
      {"kind=keyDown", pointer(0x20000), "보조 키 입력을 만들지 못했습니다."},
  };
  for (const Case& c : cases) {
    auto injector = started();
    ASSERT_TRUE(injector->inject(button(0, true)));
    fault("api:events.create", c.match);
    const auto failed = injector->inject(c.input);
    ASSERT_FALSE(failed) << c.match;
    EXPECT_EQ(failed.error().message, c.message);
    EXPECT_TRUE(injector->ended());
    EXPECT_EQ(postedLines().back(), "leftMouseUp button 0 click 1 flags 0x0") << c.match;
  }
}

TEST_F(RoutingNativeInjectorTest, ExpiresWithoutInputOrHeartbeat) {
  auto injector = started();
  EXPECT_EQ(injector->timerIntervalMs(), 250);
  EXPECT_TRUE(injector->timerRunning());
  ASSERT_TRUE(injector->inject(button(0, true)));
  clock_.advance(1s);
  injector->heartbeat();
  clock_.advance(1s);
  ASSERT_TRUE(injector->inject(pointer()));
  clock_.advance(1499ms);
  injector->checkExpiry();
  EXPECT_FALSE(injector->ended());
  clock_.advance(1ms);
  injector->checkExpiry();
  EXPECT_TRUE(injector->ended());
  EXPECT_TRUE(injector->expired());
  EXPECT_EQ(postedLines().back(), "leftMouseUp button 0 click 1 flags 0x0");
  EXPECT_EQ(injector->inject(pointer()).error().message, "입력 전달 연결이 종료되었습니다.");

  auto late = started();
  ASSERT_TRUE(late->inject(key(3, true)));
  clock_.advance(1500ms);
  EXPECT_EQ(late->inject(pointer()).error().message, "입력 전달 연결이 만료되었습니다.");
  EXPECT_TRUE(late->expired());
  EXPECT_EQ(postedLines().back(), "keyUp key 3 flags 0x0");

  auto beaten = started();
  clock_.advance(1500ms);
  beaten->heartbeat();
  EXPECT_TRUE(beaten->expired());
}

TEST_F(RoutingNativeInjectorTest, CreationChecksTimeoutPermissionSourceAndFrames) {
  const char* setup = "입력 전달 권한 또는 연결 대기 시간이 올바르지 않습니다.";
  const char* frames = "입력 대상 화면 좌표를 확인할 수 없습니다.";
  for (const double timeout : {0.2, 6.0, std::nan("")}) EXPECT_EQ(make(timeout).error().message, setup) << timeout;
  for (const double timeout : {0.25, 5.0}) EXPECT_TRUE(make(timeout)) << timeout;
  EXPECT_EQ((*make(0.25))->timerIntervalMs(), 125);
  EXPECT_EQ(make(1.5, std::vector<Frame>(65, Frame{0, 0, 100, 100})).error().message, frames);
  EXPECT_EQ(make(1.5, {{0, 0, 0.5, 100}}).error().message, frames);
  EXPECT_TRUE(make(1.5, {{0, 0, 1, 100}}));
  fault("api:events.source");
  EXPECT_EQ(make().error().message, setup);
  ASSERT_EQ(command({"permissions", "set", kBundle, "post", "off"}).exit, 0);
  EXPECT_EQ(make().error().message, setup);
  EXPECT_TRUE(posted().empty());
}

TEST_F(RoutingNativeInjectorTest, PostsPastItsOwnActiveSessionTapWithoutWaitingForIt) {
  ASSERT_EQ(command({"permissions", "set", kBundle, "accessibility", "on"}).exit, 0);
  platform::sim::SimEventTaps taps{mac_};
  constexpr uint64_t kMouseMoved = uint64_t{1} << static_cast<uint32_t>(platform::InputEventKind::mouseMoved);
  auto tap = taps.create(kBundle, platform::TapLocation::session, platform::TapPlacement::headInsert, false, kMouseMoved);
  ASSERT_TRUE(tap);
  const auto readable = tap->source();
  ASSERT_TRUE(readable);
  auto injector = started();
  // The tap answers nothing until every input is in: a post that waited for
  // it would stall here and have it disabled.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(injector->inject({Input::Pointer{{static_cast<double>(i), 1}, 0}}));
  std::vector<double> seen;
  bool disabled = false;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(testing::realTimeLimit(10'000));
  while (seen.size() < 50 && !disabled && std::chrono::steady_clock::now() < limit) {
    pollfd wait{*readable, POLLIN, 0};
    (void)::poll(&wait, 1, 100);
    for (const auto& event : tap->take()) {
      if (event.type >= 0xFFFFFFFE) {
        disabled = true;
        continue;
      }
      EXPECT_EQ(event.userData, RoutingNativeInjector::eventTag);
      seen.push_back(event.locationX);
      tap->answer(event, false);
    }
  }
  EXPECT_FALSE(disabled);
  ASSERT_EQ(seen.size(), 50u);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], static_cast<double>(i));
  EXPECT_EQ(posted().size(), 50u);
}

}  // namespace
}  // namespace tw::native_injector_test
