// The media-key tap on a simulated Mac: its thread and event loop, its
// two session taps, keys injected with `tarnwick-sim input`, and a controls
// model on the main loop that records what reaches it.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "monitors/monitor_controls.hpp"
#include "monitors/monitor_input_tap.hpp"
#include "monitors/testing_monitor_controls.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/cli/testing_sim_mac.hpp"
#include "platform/sim/input/sim_event_taps.hpp"
#include "platform/sim/input/sim_input.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "platform/sim/state/sim_clock.hpp"

namespace tw {
namespace {

using testing::monitorRow;
using Method = MonitorBrightnessMethod;
using Command = MonitorInputTap::Command;

constexpr const char* kBundle = "com.vesk.Quorvane.background";

// A tap that counts its invalidations, over a simulated one.
class CountedTap final : public platform::EventTap {
 public:
  CountedTap(std::unique_ptr<platform::EventTap> inner, std::atomic<int>& invalidations)
      : inner_(std::move(inner)), invalidations_(invalidations) {}
  std::optional<int> source() override { return inner_->source(); }
  std::vector<platform::TapEvent> take() override { return inner_->take(); }
  void invalidate() override {
    ++invalidations_;
    inner_->invalidate();
  }
  void answer(const platform::TapEvent& event, bool swallow) override { inner_->answer(event, swallow); }

 private:
  std::unique_ptr<platform::EventTap> inner_;
  std::atomic<int>& invalidations_;
};

// The simulated taps, counted; `listenMade` runs on the tap's thread once
// its listen-only tap exists.
class CountedTaps final : public platform::EventTaps {
 public:
  explicit CountedTaps(platform::EventTaps& inner) : inner_(inner) {}
  std::unique_ptr<platform::EventTap> create(const std::string& bundleID, platform::TapLocation location,
                                             platform::TapPlacement placement, bool listenOnly,
                                             uint64_t mask) override {
    auto made = inner_.create(bundleID, location, placement, listenOnly, mask);
    if (!made) return nullptr;
    ++created;
    auto counted = std::make_unique<CountedTap>(std::move(made), invalidations);
    if (listenOnly && listenMade) listenMade();
    return counted;
  }
  uint64_t modifierFlags() override { return inner_.modifierFlags(); }

  std::atomic<int> created{0};
  std::atomic<int> invalidations{0};
  std::function<void()> listenMade;

 private:
  platform::EventTaps& inner_;
};

MonitorControls::Result<double> answered(double level) { co_return level; }

// "A" an external DDC monitor with speakers at 0..1000 x 0..800, the
// built-in panel "N" to its right.
class MonitorInputTapSimTest : public testing::SimMacTest {
 protected:
  using Status = std::pair<bool, std::optional<std::string>>;

  void SetUp() override {
    SimMacTest::SetUp();
    ASSERT_EQ(command({"permissions", "set", kBundle, "accessibility", "on", "listen", "granted"}).exit, 0);
    model.monitors = {monitorRow("A", 1, Method::ddc, 0.5, 0.5), monitorRow("N", 2, Method::native, 0.5)};
    model.adjust = [this](std::string id, std::vector<MonitorAdjustment> adjustments, bool volume,
                          std::optional<MonitorBrightnessInput>, MonitorControls::RelativeReporter) {
      adjusted.push_back({id, adjustments, volume});
      return answered(0.5);
    };
  }

  void TearDown() override { tap.reset(); }

  void start(MonitorInputPolicy policy = MonitorInputPolicy::forwardedBrightness) {
    tap = std::make_unique<MonitorInputTap>(
        taps, kBundle, clock, policy,
        [this](const Command& command) {
          delivered.push_back(command);
          for (const auto& row : model.monitors.get()) {
            if (row.id == command.targetID) model.handle(command.key, row.displayID, command.fine);
          }
        },
        [this](bool running, const std::optional<std::string>& reason) {
          std::lock_guard guard(statusLock);
          statuses.emplace_back(running, reason);
        });
    tap->update({.displays = {{model.monitors.get()[0], {0, 0, 1000, 800}}, {model.monitors.get()[1], {1000, 0, 1000, 800}}},
                 .audioTarget = audioTarget});
    current = tap.get();
    tap->start();
  }

  std::vector<Status> reported() {
    std::lock_guard guard(statusLock);
    return statuses;
  }
  bool reportedSoon(size_t count) {
    return testing::spinUntil([&] { return reported().size() >= count; });
  }

  // How the last `count` deliveries of `input` ended.
  std::vector<std::string> ends(size_t count) {
    const auto records = platform::sim::readRecords(simHome, "input-log.jsonl");
    std::vector<std::string> found;
    if (!records || records->size() < count) return found;
    for (auto record = records->end() - static_cast<ptrdiff_t>(count); record != records->end(); ++record) {
      found.push_back(record->value("end", std::string()));
    }
    return found;
  }
  std::vector<std::string> input(std::vector<std::string> words, size_t deliveries) {
    words.insert(words.begin(), "input");
    const auto result = command(words);
    EXPECT_EQ(result.exit, 0) << result.err;
    return ends(deliveries);
  }

  size_t registeredTaps() const { return platform::sim::readInput(simHome).value("taps", json::Json::array()).size(); }

  struct Adjusted {
    std::string id;
    std::vector<MonitorAdjustment> adjustments;
    bool volume;
    friend bool operator==(const Adjusted&, const Adjusted&) = default;
  };

  testing::TestApplication app_;
  platform::sim::SimHome simHome{home()};
  platform::sim::SimEventTaps simTaps{simHome};
  CountedTaps taps{simTaps};
  platform::sim::SimClock clock{simHome};
  MonitorControls model{clock};
  std::optional<std::string> audioTarget;
  std::unique_ptr<MonitorInputTap> tap;
  MonitorInputTap* current = nullptr;  // for the tap's thread, which `tap.reset()` waits for
  std::vector<Command> delivered;
  std::vector<Adjusted> adjusted;
  std::mutex statusLock;
  std::vector<Status> statuses;
};

const std::vector<std::string> kSwallowed2(2, "swallowed");
const std::vector<std::string> kSystem2(2, "system");

TEST_F(MonitorInputTapSimTest, KeysOverAnExternalMonitorChangeItAndTheRestReachTheSystem) {
  start();
  ASSERT_TRUE(reportedSoon(1));
  EXPECT_EQ(reported(), (std::vector<Status>{{true, std::nullopt}}));
  // Both taps join the session's taps at the tail.
  const auto registered = platform::sim::readInput(simHome)["taps"];
  ASSERT_EQ(registered.size(), 2u);
  EXPECT_EQ(registered[0]["mask"], "0x4C00");
  EXPECT_EQ(registered[0]["listenOnly"], false);
  EXPECT_EQ(registered[1]["mask"], "0x200000A");
  for (const auto& each : registered) {
    EXPECT_EQ(each["location"], "session");
    EXPECT_EQ(each["placement"], "tail");
  }

  EXPECT_EQ(input({"media", "brightnessDown", "--shift", "--option", "--at", "500,400"}, 2), kSwallowed2);
  ASSERT_TRUE(testing::spinUntil([&] { return !adjusted.empty(); }));
  EXPECT_EQ(adjusted, (std::vector{Adjusted{"A", {MonitorAdjustment::delta(-1.0 / 64)}, false}}));

  EXPECT_EQ(input({"media", "brightnessUp", "--down", "--repeat", "2", "--up", "--at", "1500,400"}, 4),
            (std::vector<std::string>(4, "system")))
      << "the built-in panel is left to macOS";
  EXPECT_EQ(input({"media", "volumeUp", "--at", "500,400"}, 2), kSystem2) << "no audio target";
  EXPECT_EQ(input({"media", "brightnessUp", "--control", "--at", "500,400"}, 2), kSystem2);
  EXPECT_EQ(input({"key", "145", "--down", "--up", "--command", "--at", "500,400"}, 2), kSystem2);
  EXPECT_EQ(input({"key", "144", "--down", "--up", "--at", "500,400"}, 2), kSwallowed2);
  ASSERT_TRUE(testing::spinUntil([&] { return adjusted.size() == 2; }));
  EXPECT_EQ(adjusted[1], (Adjusted{"A", {MonitorAdjustment::delta(1.0 / 16)}, false}));
}

TEST_F(MonitorInputTapSimTest, TapsInsertedAtTheHeadLaterAreStillAskedFirst) {
  start();
  ASSERT_TRUE(reportedSoon(1));
  const auto head = simTaps.createListenOnlySessionTap(kBundle, uint64_t{1} << platform::tap_event::systemDefined);
  ASSERT_TRUE(head);
  const auto registered = platform::sim::readInput(simHome)["taps"];
  ASSERT_EQ(registered.size(), 3u);
  EXPECT_EQ(input({"media", "volumeDown", "--down"}, 1), std::vector<std::string>{"system"});
  const auto records = platform::sim::readRecords(simHome, "input-log.jsonl");
  ASSERT_TRUE(records);
  const auto route = records->back()["route"];
  ASSERT_EQ(route.size(), 3u);
  EXPECT_EQ(route[0]["tap"], registered[2]["id"]);
  EXPECT_EQ(route[1]["tap"], registered[0]["id"]);
  EXPECT_EQ(route[2]["tap"], registered[1]["id"]);
  EXPECT_EQ(route[2]["verdict"], "notListening");
}

TEST_F(MonitorInputTapSimTest, AGameInFrontLeavesTheBrightnessKeyCodesAlone) {
  start(MonitorInputPolicy::mediaOnly);
  ASSERT_TRUE(reportedSoon(1));
  EXPECT_EQ(platform::sim::readInput(simHome)["taps"][0]["mask"], "0x4000");
  EXPECT_EQ(input({"key", "144", "--down", "--up", "--at", "500,400"}, 2), kSystem2);
  EXPECT_EQ(input({"media", "brightnessUp", "--at", "500,400"}, 2), kSwallowed2);
}

TEST_F(MonitorInputTapSimTest, PressesBeyondThoseWaitingForTheMainThreadReachTheSystem) {
  start();
  ASSERT_TRUE(reportedSoon(1));
  // The main loop does not run meanwhile: 32 commands wait.
  for (int i = 0; i < 32; ++i) ASSERT_EQ(input({"media", "brightnessUp", "--at", "10,10"}, 2), kSwallowed2) << i;
  EXPECT_EQ(input({"media", "brightnessUp", "--at", "10,10"}, 2), kSystem2);
  ASSERT_TRUE(testing::drainMainThread());
  delivered.clear();

  // A command a third of a second old when the main thread gets to it.
  EXPECT_EQ(input({"media", "brightnessUp", "--at", "10,10"}, 2), kSwallowed2);
  ASSERT_EQ(command({"clock", "advance", "300ms"}).exit, 0);
  ASSERT_TRUE(testing::drainMainThread());
  EXPECT_TRUE(delivered.empty());
}

TEST_F(MonitorInputTapSimTest, WithoutAccessibilityTheTapIsUnavailable) {
  ASSERT_EQ(command({"permissions", "set", kBundle, "accessibility", "off"}).exit, 0);
  start();
  ASSERT_TRUE(reportedSoon(1));
  EXPECT_EQ(reported(), (std::vector<Status>{{false, "unavailable"}}));
  EXPECT_EQ(registeredTaps(), 0u);
  EXPECT_EQ(input({"media", "brightnessUp", "--at", "10,10"}, 2), kSystem2);
}

TEST_F(MonitorInputTapSimTest, ASourceThatCannotBeMadeLeavesTheTapUnavailable) {
  ASSERT_EQ(command({"fault", "add", "api:eventTaps.source", "--absent", "--count", "1"}).exit, 0);
  start();
  ASSERT_TRUE(reportedSoon(1));
  EXPECT_EQ(reported(), (std::vector<Status>{{false, "unavailable"}}));
  ASSERT_TRUE(testing::spinUntil([&] { return taps.invalidations == 1; }));
  EXPECT_EQ(taps.created, 1) << "no listen-only tap after the active one failed";
}

TEST_F(MonitorInputTapSimTest, DisabledTapsStopForGoodAndForgetHeldPresses) {
  for (const auto& [how, reason] : {std::pair("timeout", "timeout"), std::pair("user", "disabled")}) {
    start();
    ASSERT_TRUE(reportedSoon(1));
    EXPECT_EQ(input({"media", "brightnessUp", "--down", "--at", "10,10"}, 1), std::vector<std::string>{"swallowed"});
    ASSERT_EQ(command({"input", "disable-taps", how}).exit, 0);
    ASSERT_TRUE(reportedSoon(2)) << how;
    EXPECT_EQ(reported().back(), Status(false, reason));
    EXPECT_EQ(input({"media", "brightnessUp", "--up", "--at", "10,10"}, 1), std::vector<std::string>{"system"});
    tap.reset();  // the thread has ended or ends now
    EXPECT_EQ(taps.invalidations, 2);
    EXPECT_EQ(registeredTaps(), 0u);
    std::lock_guard guard(statusLock);
    statuses.clear();
    taps.invalidations = 0;
  }
}

TEST_F(MonitorInputTapSimTest, CloseFromAnyThreadEndsTheThreadAndInvalidatesEachTapOnce) {
  // A close that comes while the thread sets up, before its loop runs.
  taps.listenMade = [this] { current->close(); };
  start();
  ASSERT_TRUE(testing::spinUntil([&] { return taps.created == 2; }));
  tap.reset();
  EXPECT_EQ(taps.created, 2);
  EXPECT_EQ(taps.invalidations, 2);
  EXPECT_TRUE(reported().empty()) << "it never ran";

  taps.listenMade = nullptr;
  taps.invalidations = 0;
  start();
  ASSERT_TRUE(reportedSoon(1));
  // Linux keeps 15 bytes of the thread's name.
  bool named = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    named = named || name == "Tarnwick media ";
  }
  EXPECT_TRUE(named);
  std::thread([this] { tap->close(); }).join();
  tap->close();
  EXPECT_EQ(taps.invalidations, 2);
  EXPECT_EQ(registeredTaps(), 0u);
  EXPECT_EQ(input({"media", "brightnessUp", "--at", "10,10"}, 2), kSystem2);
  tap.reset();
  EXPECT_EQ(taps.invalidations, 2);
}

}  // namespace
}  // namespace tw
