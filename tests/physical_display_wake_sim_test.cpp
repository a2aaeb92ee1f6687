// The physical input wake on a simulated Mac: devices plugged in and input
// injected with `tarnwick-sim hid|input`, the clock moved with `clock advance`.

#include <gtest/gtest.h>

#include <thread>

#include "connection_menu/physical_display_wake.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/input/sim_event_taps.hpp"
#include "platform/sim/input/sim_hid_devices.hpp"
#include "platform/sim/input/sim_multitouch.hpp"
#include "platform/sim/state/sim_clock.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {
namespace {

constexpr const char* kBundle = "com.vesk.Quorvane.background";
constexpr const char* kAccessMessage =
    "마우스·키보드로 화면을 켜려면 시스템 설정 → 개인정보 보호 및 보안 → 입력 모니터링에서 Tarnwick Background를 허용해 "
    "주세요.";

// Trackpads whose path events the test makes, from a thread of its own as
// the framework would.
class FakeMultitouch final : public platform::Multitouch {
 public:
  bool available() override { return true; }
  std::vector<platform::MultitouchDevice> devices() override {
    return {{7, "77", "SPI", "Apple Internal Keyboard / Trackpad", 0}, {8, "88", "USB", "Virtual Trackpad", 0}};
  }
  int32_t start(uint64_t device, PathCallback callback) override {
    callbacks[device] = std::move(callback);
    return 0;
  }
  void stop(uint64_t device) override { callbacks.erase(device); }
  void touch(uint64_t device, int path, int state) {
    auto callback = callbacks.at(device);
    std::thread([callback, device, path, state] { callback(device, path, state); }).join();
  }
  std::map<uint64_t, PathCallback> callbacks;
};

// The Mac's uptime moved only by the test's `clock advance`, for a watcher
// whose half second before arming must not pass while a loaded machine runs
// the test's steps. Its wall and continuous time are the Mac's own.
class AdvancedUptimeClock final : public platform::Clock {
 public:
  explicit AdvancedUptimeClock(const platform::sim::SimClock& mac)
      : mac_(mac), start_(mac.uptime() - Nanoseconds(mac.offsets().uptimeNs)) {}
  Nanoseconds wallNow() const override { return mac_.wallNow(); }
  Nanoseconds uptime() const override { return start_ + Nanoseconds(mac_.offsets().uptimeNs); }
  Nanoseconds continuous() const override { return mac_.continuous(); }

 private:
  const platform::sim::SimClock& mac_;
  const Nanoseconds start_;
};

class PhysicalDisplayWakeSimTest : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(mac_.initialized());
    granted(true);
  }

  platform::sim::CommandResult sim(std::vector<std::string> words) {
    words.push_back("--home");
    words.push_back(mac_.home());
    return platform::sim::runCommand(words);
  }
  void granted(bool on) {
    ASSERT_EQ(sim({"permissions", "set", kBundle, "listen", on ? "granted" : "denied"}).exit, 0);
  }
  void plug(std::vector<std::string> words) {
    words.insert(words.begin(), {"hid", "device", "add"});
    const auto added = sim(words);
    ASSERT_EQ(added.exit, 0) << added.err;
  }

  PhysicalDisplayWake::Environment environment(platform::Multitouch* multitouch = nullptr,
                                               const platform::Clock* clock = nullptr) {
    return {hid_, taps_, multitouch ? *multitouch : multitouch_, clock ? *clock : clock_, kBundle};
  }

  json::Json deviceRecord(PhysicalDisplayWake& wake, const std::string& registryID) {
    const auto diagnostics = wake.diagnostics();
    for (const auto& record : diagnostics["devices"]) {
      if (record["registryID"] == registryID) return record;
    }
    return nullptr;
  }

  SimulatedMac mac_;
  platform::sim::SimHome home_{mac_.home()};
  platform::sim::SimHidDevices hid_{home_};
  platform::sim::SimEventTaps taps_{home_};
  platform::sim::SimMultitouch multitouch_{home_};
  platform::sim::SimClock clock_{home_};
};

TEST_F(PhysicalDisplayWakeSimTest, WithoutInputMonitoringNothingIsWatched) {
  PhysicalDisplayWake wake(environment());
  const auto before = wake.diagnostics();
  EXPECT_EQ(before, json::Json::parse(R"({"access":"notStarted","monitoring":false,"physicalDeviceCount":0,
      "deviceOpenErrors":[],"devices":[],"appleTrackpad":{"available":false,"monitoring":false,"devices":[]},
      "systemInput":{}})"));
  granted(false);
  EXPECT_EQ(PhysicalDisplayWake::checkAccess(environment()).error().message, kAccessMessage);
  const auto started = wake.start([] { ADD_FAILURE() << "no report without access"; });
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, kAccessMessage);
  EXPECT_EQ(wake.access(), "denied");
  EXPECT_FALSE(wake.monitoring());
  granted(true);
  EXPECT_TRUE(PhysicalDisplayWake::checkAccess(environment()));
}

TEST_F(PhysicalDisplayWakeSimTest, AKeyPressWakesOnceArmedAndOnlyOnce) {
  plug({"100", "--transport", "USB", "--product", "USB Keyboard"});
  const AdvancedUptimeClock uptime(clock_);
  PhysicalDisplayWake wake(environment(nullptr, &uptime));
  int reports = 0;
  ASSERT_TRUE(wake.start([&] { ++reports; }));
  EXPECT_TRUE(wake.monitoring());
  EXPECT_EQ(wake.deviceCount(), 1);

  ASSERT_EQ(sim({"clock", "advance", "300ms"}).exit, 0);
  ASSERT_EQ(sim({"input", "key", "a"}).exit, 0);
  ASSERT_TRUE(spinUntil([&] { return deviceRecord(wake, "100").value("initialIgnoredCount", 0) == 1; }));
  EXPECT_EQ(reports, 0);

  ASSERT_EQ(sim({"clock", "advance", "300ms"}).exit, 0);
  ASSERT_EQ(sim({"input", "key", "b"}).exit, 0);
  ASSERT_TRUE(spinUntil([&] { return reports == 1; }));
  const auto diagnostics = wake.diagnostics();
  const auto device = deviceRecord(wake, "100");
  EXPECT_EQ(device.value("acceptedCount", 0) + diagnostics["systemInput"].value("acceptedCount", 0), 1)
      << diagnostics.dump();
  EXPECT_EQ(device.value("keyboardCount", 0), device.value("inputCount", 0));
  EXPECT_EQ(diagnostics.dump().find("\"a\""), std::string::npos) << "no key reaches a record";

  ASSERT_EQ(sim({"input", "click"}).exit, 0);
  ASSERT_EQ(sim({"input", "disable-taps", "user"}).exit, 0);
  drainMainThread();
  EXPECT_EQ(reports, 1) << "one report per start";

  // A second start is a new watch with its own single report.
  ASSERT_TRUE(wake.start([&] { ++reports; }));
  EXPECT_EQ(wake.diagnostics()["systemInput"]["observedCount"], 0);
  ASSERT_EQ(sim({"clock", "advance", "1s"}).exit, 0);
  ASSERT_EQ(sim({"input", "move", "4,0"}).exit, 0);
  ASSERT_TRUE(spinUntil([&] { return reports == 2; }));
  wake.close();
  wake.close();
  EXPECT_FALSE(wake.monitoring());
  EXPECT_EQ(deviceRecord(wake, "100")["opened"], false) << "records stay after close";
}

TEST_F(PhysicalDisplayWakeSimTest, AKeyHeldFromBeforeTheStartOnlyRepeatsAndNeverWakes) {
  plug({"100", "--transport", "USB", "--product", "USB Keyboard"});
  PhysicalDisplayWake wake(environment());
  int reports = 0;
  ASSERT_TRUE(wake.start([&] { ++reports; }));
  ASSERT_EQ(sim({"clock", "advance", "2s"}).exit, 0);
  ASSERT_EQ(sim({"input", "key", "a", "--repeat", "1"}).exit, 0);
  ASSERT_EQ(sim({"input", "key", "a", "--repeat", "1"}).exit, 0);
  // The tap's events arrive in order: had a repeat woken, this notice would
  // have found the stream delivered already.
  ASSERT_EQ(sim({"input", "disable-taps", "user"}).exit, 0);
  ASSERT_TRUE(spinUntil([&] { return reports == 1; }));
  EXPECT_EQ(wake.diagnostics()["systemInput"]["lastKind"], "observerUnavailable");
  EXPECT_EQ(deviceRecord(wake, "100").value("inputCount", 0), 0) << "a held key gives the device no new value";
}

TEST_F(PhysicalDisplayWakeSimTest, DisabledTapsWakeAtOnceEvenBeforeArming) {
  PhysicalDisplayWake wake(environment());
  int reports = 0;
  ASSERT_TRUE(wake.start([&] { ++reports; }));
  ASSERT_EQ(sim({"input", "disable-taps", "timeout"}).exit, 0);
  ASSERT_TRUE(spinUntil([&] { return reports == 1; }));
  const auto stream = wake.diagnostics()["systemInput"];
  EXPECT_EQ(stream["lastKind"], "observerUnavailable");
  EXPECT_EQ(stream["acceptedCount"], 1);
  EXPECT_EQ(stream["opened"], true);
}

TEST_F(PhysicalDisplayWakeSimTest, OnlyPhysicalDevicesAreOpenedAndFailuresAreRecordedOnce) {
  plug({"100", "--transport", "USB", "--product", "USB Keyboard"});
  plug({"101", "--transport", "USB", "--product", "Keyboard", "--virtual"});
  plug({"102", "--transport", "Bluetooth", "--product", "Some VIRTUAL pad"});
  plug({"103", "--product", "No Transport Mouse"});
  plug({"104", "--transport", "thunderbolt", "--product", "Dock Keyboard"});
  plug({"105", "--transport", "USB", "--product", "Broken Mouse", "--open-status", "-536870203"});
  plug({"106", "--transport", "SPI", "--product", "Broken Pad", "--open-status", "-536870203"});
  PhysicalDisplayWake wake(environment());
  ASSERT_TRUE(wake.start([] {}));
  EXPECT_EQ(wake.deviceCount(), 1);
  EXPECT_EQ(wake.deviceErrors(), std::vector<int32_t>{-536870203});
  const auto devices = wake.diagnostics()["devices"];
  ASSERT_EQ(devices.size(), 3u) << devices.dump();
  EXPECT_EQ(devices[0]["registryID"], "100");
  EXPECT_EQ(devices[1], json::Json::parse(R"({"registryID":"105","product":"Broken Mouse","transport":"USB",
      "openResult":-536870203,"opened":false})"));

  ASSERT_EQ(sim({"hid", "device", "remove", "100"}).exit, 0);
  ASSERT_TRUE(spinUntil([&] { return wake.deviceCount() == 0; }));
  EXPECT_EQ(deviceRecord(wake, "100")["opened"], false) << "the record stays: " << wake.diagnostics().dump();
  plug({"107", "--transport", "Bluetooth Low Energy", "--product", "Magic Mouse"});
  ASSERT_TRUE(spinUntil([&] { return wake.deviceCount() == 1; }));
}

TEST_F(PhysicalDisplayWakeSimTest, AStartThatCannotWatchClosesEverythingAndSaysWhy) {
  ASSERT_EQ(sim({"fault", "add", "api:eventTaps.create", "--status", "1"}).exit, 0);
  PhysicalDisplayWake wake(environment());
  auto started = wake.start([] {});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "화면을 다시 켤 입력 감시를 시작하지 못했습니다. 입력 모니터링 권한을 확인해 주세요.");
  EXPECT_FALSE(wake.monitoring());

  ASSERT_EQ(sim({"fault", "clear"}).exit, 0);
  ASSERT_EQ(sim({"fault", "add", "api:hid.open", "--status", "-536870174"}).exit, 0);
  started = wake.start([] {});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "Couldn’t start monitoring input (-536870174).");
  EXPECT_FALSE(wake.monitoring());
  EXPECT_EQ(wake.diagnostics()["systemInput"]["opened"], false);

  ASSERT_EQ(sim({"fault", "clear"}).exit, 0);
  ASSERT_EQ(sim({"fault", "add", "api:eventTaps.source", "--status", "1"}).exit, 0);
  int reports = 0;
  ASSERT_TRUE(wake.start([&] { ++reports; }));
  ASSERT_TRUE(spinUntil([&] { return reports == 1; })) << "a tap without a source ends the blanking";
  EXPECT_EQ(wake.diagnostics()["systemInput"]["lastKind"], "observerUnavailable");
}

TEST_F(PhysicalDisplayWakeSimTest, ARestingFingerDoesNotWakeButANewTouchAfterArmingDoes) {
  FakeMultitouch trackpads;
  PhysicalDisplayWake wake(environment(&trackpads));
  int reports = 0;
  ASSERT_TRUE(wake.start([&] { ++reports; }));
  const auto trackpad = wake.diagnostics()["appleTrackpad"];
  EXPECT_EQ(trackpad["available"], true);
  EXPECT_EQ(trackpad["monitoring"], true);
  ASSERT_EQ(trackpad["devices"].size(), 1u) << "the virtual one is not started";
  EXPECT_EQ(trackpads.callbacks.count(8), 0u);

  trackpads.touch(7, 1, 4);  // resting when watching starts
  ASSERT_EQ(sim({"clock", "advance", "600ms"}).exit, 0);
  trackpads.touch(7, 1, 4);
  ASSERT_TRUE(drainMainThread());
  EXPECT_EQ(reports, 0);
  trackpads.touch(7, 1, 7);  // lifted
  trackpads.touch(7, 1, 3);  // and touching again
  ASSERT_TRUE(spinUntil([&] { return reports == 1; }));
  trackpads.touch(7, 2, 3);
  ASSERT_TRUE(drainMainThread());
  EXPECT_EQ(reports, 1);
  const auto record = wake.diagnostics()["appleTrackpad"]["devices"][0];
  EXPECT_EQ(record["pathEventCount"], 5);
  EXPECT_EQ(record["startResult"], 0);
  wake.close();
  EXPECT_TRUE(trackpads.callbacks.empty());
  EXPECT_EQ(wake.diagnostics()["appleTrackpad"]["devices"][0]["opened"], false);
}

TEST_F(PhysicalDisplayWakeSimTest, TheSimulatedMacsTrackpadWakesOnANewTouchAfterArming) {
  plug({"300", "--transport", "SPI", "--product", "Apple Internal Keyboard / Trackpad", "--multitouch", "7"});
  plug({"301", "--transport", "USB", "--product", "Virtual Trackpad", "--multitouch", "8"});
  PhysicalDisplayWake wake(environment());
  int reports = 0;
  ASSERT_TRUE(wake.start([&] { ++reports; }));
  const auto trackpad = wake.diagnostics()["appleTrackpad"];
  EXPECT_EQ(trackpad["available"], true);
  EXPECT_EQ(trackpad["monitoring"], true);
  ASSERT_EQ(trackpad["devices"].size(), 1u) << trackpad.dump();
  EXPECT_EQ(trackpad["devices"][0]["registryID"], "300");

  const auto pathEvents = [&] {
    return wake.diagnostics()["appleTrackpad"]["devices"][0].value("pathEventCount", 0);
  };
  const auto touch = [&](const char* path, const char* state, int seen) {
    ASSERT_EQ(sim({"input", "touch", "7", path, state}).exit, 0);
    ASSERT_TRUE(spinUntil([&] { return pathEvents() == seen; })) << pathEvents();
  };
  touch("1", "4", 1);  // resting when watching starts
  ASSERT_EQ(sim({"clock", "advance", "600ms"}).exit, 0);
  touch("1", "4", 2);
  EXPECT_EQ(reports, 0) << "the resting finger does not wake";
  touch("1", "7", 3);
  touch("1", "3", 4);
  ASSERT_TRUE(spinUntil([&] { return reports == 1; }));
  touch("2", "3", 5);
  ASSERT_TRUE(drainMainThread());
  EXPECT_EQ(reports, 1);
}

}  // namespace
}  // namespace tw::testing
