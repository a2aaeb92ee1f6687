#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <condition_variable>
#include <thread>

#include "monitors/testing_monitor_hardware.hpp"
#include "monitors/testing_sim_monitors.hpp"
#include "platform/runtime/tasks/testing_application.hpp"
#include "platform/sim/state/edid.hpp"

namespace tw {
namespace {

using Method = MonitorBrightnessMethod;
using Rows = std::vector<MonitorControlState>;

class MonitorHardwareReadTest : public testing::SimMonitorsTest {
 protected:
  void SetUp() override {
    SimMonitorsTest::SetUp();
    sim({"monitor", "set", "2", "0x10", "30/60"});
    sim({"monitor", "set", "2", "0x62", "20/100"});
  }
  MonitorHardware& hardware(bool forceSoftwareDimming = false) {
    if (!hardware_) hardware_.emplace(forceSoftwareDimming, facilities());
    return *hardware_;
  }
  Rows read() {
    auto rows = testing::finish(hardware().read(MonitorHardware::displays(displays_)));
    EXPECT_TRUE(rows);
    return rows ? *rows : Rows{};
  }
  MonitorHardware::Endpoint* endpoint(const std::string& uuid) {
    auto& endpoints = MonitorHardwareTesting::endpoints(hardware());
    const auto found = endpoints.find(uuid);
    return found == endpoints.end() ? nullptr : &found->second;
  }
  // Bookkeeping that only writes create, seeded for the display.
  void seed(const std::string& uuid) {
    MonitorHardwareTesting::burst(hardware()).record(uuid + "/brightness", 0.5, 0);
    MonitorHardwareTesting::burst(hardware()).record(uuid + "/volume", 0.2, 0);
    MonitorHardwareTesting::carry(hardware()).record(uuid, 0.1, std::nullopt);
    MonitorHardwareTesting::lastOwnedBrightness(hardware())[uuid] = 0.5;
  }
  int bookkeeping(const std::string& uuid) {
    auto& hw = hardware();
    return static_cast<int>(MonitorHardwareTesting::burst(hw).accepted().count(uuid + "/brightness") +
                            MonitorHardwareTesting::burst(hw).accepted().count(uuid + "/volume") +
                            MonitorHardwareTesting::carry(hw).pending().count(uuid) +
                            MonitorHardwareTesting::lastOwnedBrightness(hw).count(uuid));
  }

  std::unique_ptr<QCoreApplication> app_ = testing::applicationForTest();
  std::optional<MonitorHardware> hardware_;
};

TEST_F(MonitorHardwareReadTest, DeskReadsNativeDdcAndSoftwareRowsInListOrder) {
  const std::string third = sim({"display", "add", "--external", "--ddc", "none"})["uuid"];
  const Rows rows = read();
  ASSERT_EQ(rows.size(), 3u);
  // The system names its own panel in the Mac's language, Korean on a new Mac.
  EXPECT_EQ(rows[0], (MonitorControlState{uuid(1), 1, "내장 Retina 디스플레이", true, 0.800000011920929,
                                          Method::native, std::nullopt, std::nullopt}));
  EXPECT_EQ(rows[1], (MonitorControlState{uuid(2), 2, "Office 27", false, 0.5, Method::ddc, 0.2, std::nullopt}));
  EXPECT_EQ(rows[2], (MonitorControlState{third, 3, "Office 27", false, 1, Method::software, std::nullopt, std::nullopt}));
  EXPECT_EQ(endpoint(uuid(2))->brightnessMax, 60);
  EXPECT_EQ(endpoint(uuid(2))->volumeMax, 100);
}

TEST_F(MonitorHardwareReadTest, AsleepDisplayHasNoRowButKeepsItsEndpointAndBookkeeping) {
  read();
  seed(uuid(2));
  sim({"display", "set", "2", "asleep", "on"});
  EXPECT_EQ(read().size(), 1u);
  ASSERT_NE(endpoint(uuid(2)), nullptr);
  EXPECT_EQ(endpoint(uuid(2))->method, Method::ddc);
  sim({"display", "set", "2", "asleep", "off"});
  EXPECT_EQ(read().size(), 2u);
  EXPECT_EQ(bookkeeping(uuid(2)), 4);
}

TEST_F(MonitorHardwareReadTest, AChangedMethodOrNumberForgetsTheDisplaysBookkeeping) {
  read();
  seed(uuid(2));
  sim({"monitor", "responder", "2", "silent"});
  Rows rows = read();
  EXPECT_EQ(rows[1].method, Method::software);
  EXPECT_EQ(bookkeeping(uuid(2)), 0);

  sim({"monitor", "responder", "2", "standard"});
  read();
  const std::string monitor = uuid(2);
  seed(monitor);
  sim({"display", "remove", "2"});
  EXPECT_EQ(sim({"display", "add", "--external", "--uuid", monitor})["number"], 3);
  rows = read();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].method, Method::ddc);
  EXPECT_EQ(rows[1].displayID, 3u);
  EXPECT_EQ(bookkeeping(monitor), 0);
}

TEST_F(MonitorHardwareReadTest, UnpluggedDisplayLosesItsEndpointAndDimmingWithoutAGammaWrite) {
  sim({"monitor", "responder", "2", "silent"});
  read();
  const MonitorGammaTables tables{{0, 1}, {0, 1}, {0, 1}};
  MonitorHardwareTesting::dimming(hardware())[uuid(2)] = {tables, tables.dimmed(0.5), 0.5};
  const auto before = platform::sim::readStateFile(home_.path("gamma.json")).value();
  const std::string monitor = uuid(2);
  sim({"display", "unplug", "2"});
  read();
  EXPECT_EQ(endpoint(monitor), nullptr);
  EXPECT_EQ(MonitorHardwareTesting::dimming(hardware()).count(monitor), 0u);
  EXPECT_EQ(platform::sim::readStateFile(home_.path("gamma.json")).value(), before);
}

TEST_F(MonitorHardwareReadTest, DdcReadDropsAnAcceptedLevelOnlyBeyondTheTolerance) {
  read();
  const std::string monitor = uuid(2);
  for (const auto& [offset, kept] : {std::pair{0.000002, false}, std::pair{0.0000005, true}}) {
    const double now = std::chrono::duration<double>(clock_.uptime()).count();
    MonitorHardwareTesting::burst(hardware()).record(monitor + "/brightness", 0.5 + offset, now);
    MonitorHardwareTesting::carry(hardware()).record(monitor, 0.1, std::nullopt);
    read();
    EXPECT_EQ(MonitorHardwareTesting::burst(hardware()).accepted().count(monitor + "/brightness"), kept ? 1u : 0u);
    EXPECT_EQ(MonitorHardwareTesting::carry(hardware()).pending().count(monitor), kept ? 1u : 0u);
  }
}

TEST_F(MonitorHardwareReadTest, ForcedSoftwareDimmingKeepsTheDdcVolume) {
  hardware(/*forceSoftwareDimming=*/true);
  const Rows rows = read();
  EXPECT_EQ(rows[0].method, Method::software);
  EXPECT_EQ(rows[1].method, Method::software);
  EXPECT_EQ(rows[1].volume, 0.2);
  ASSERT_NE(endpoint(uuid(2)), nullptr);
  EXPECT_TRUE(endpoint(uuid(2))->service);
  EXPECT_EQ(endpoint(uuid(2))->volumeMax, 100);
  EXPECT_EQ(endpoint(uuid(2))->brightnessMax, 100);
}

TEST_F(MonitorHardwareReadTest, ClosedHardwareReadsNothing) {
  read();
  QCoro::waitFor(hardware().close());
  EXPECT_TRUE(read().empty());
}

TEST_F(MonitorHardwareReadTest, RecoveryHandsBackDisplaysWhoseTablesNoLongerShowTheDimming) {
  read();
  auto& hw = hardware();
  const std::string panel = uuid(1);
  // The panel dimmed to 0.5 by this object, its tables as it left them.
  const MonitorGammaTables original = MonitorHardwareTesting::gamma(hw, 1).value();
  const MonitorGammaTables applied = original.dimmed(0.5);
  ASSERT_EQ(gamma_.write(1, applied.red, applied.green, applied.blue), 0);
  MonitorHardwareTesting::dimming(hw)[panel] = {original, applied, 0.5};
  MonitorHardwareTesting::endpoints(hw)[panel].method = Method::software;
  const MonitorControlState row{panel, 1, "", true, 0.5, Method::software, std::nullopt, std::nullopt};

  EXPECT_TRUE(testing::finish(hw.recoverNative({row})).empty());
  sim({"gamma", "reset", "1"});
  const auto gammaBefore = platform::sim::readStateFile(home_.path("gamma.json")).value();
  MonitorControlState moved = row;
  moved.displayID = 7;
  EXPECT_TRUE(testing::finish(hw.recoverNative({moved})).empty());
  const auto observations = testing::finish(hw.recoverNative({row}));
  ASSERT_EQ(observations.size(), 1u);
  EXPECT_EQ(observations[0], (MonitorBrightnessObservation{panel, 1, 0.800000011920929}));
  EXPECT_EQ(endpoint(panel)->method, Method::native);
  EXPECT_EQ(MonitorHardwareTesting::dimming(hw).count(panel), 0u);
  EXPECT_EQ(platform::sim::readStateFile(home_.path("gamma.json")).value(), gammaBefore);
}

TEST_F(MonitorHardwareReadTest, ForcedSoftwareDimmingNeverRecovers) {
  hardware(/*forceSoftwareDimming=*/true);
  const Rows rows = read();
  EXPECT_TRUE(testing::finish(hardware().recoverNative(rows)).empty());
}

// Observation over fakes: the built-in service counts its calls, and a DDC
// read can be held on the control queue.
class MonitorObservationTest : public ::testing::Test {
 protected:
  std::unique_ptr<QCoreApplication> app_ = testing::applicationForTest();
  testing::MonitorHardwareRig rig_;
};

TEST_F(MonitorObservationTest, ObservesOnlyNativeRowsOfTheSameDisplayEvenWhileTheControlQueueIsBusy) {
  const std::string panel = "37D8832A-2D66-02CA-B9F7-8F30A301B230";
  rig_.displays.add(1, panel, true);
  rig_.brightness.levels[1] = {0, 0.25f};
  std::mutex lock;
  std::condition_variable changed;
  bool holding = false;
  bool release = false;
  auto facilities = rig_.facilities();
  facilities.sleep = [&](std::chrono::microseconds) {
    std::unique_lock guard(lock);
    holding = true;
    changed.notify_all();
    changed.wait(guard, [&] { return release; });
  };
  MonitorHardware hardware(false, facilities);
  const MonitorControlState native{panel, 1, "", true, 0.5, Method::native, std::nullopt, std::nullopt};
  MonitorControlState other = native;
  other.id = "6A0F14D2-8C11-4E0B-9D35-1F2A3B4C5D6E";

  Rows others;
  for (Method method : {Method::ddc, Method::software, Method::unavailable}) {
    MonitorControlState row = native;
    row.method = method;
    others.push_back(row);
  }
  EXPECT_TRUE(testing::finish(hardware.observeNative(others)).empty());
  EXPECT_EQ(rig_.brightness.gets, 0);

  // A slow DDC read holds the control queue: its first pause never ends until released.
  rig_.displays.add(2, other.id, false);
  rig_.services.plug(0x1002, other.id, platform::sim::makeEdid({4268, 41137, 7, 597, 336, 2560, 1440, 60, "X"}),
                     testing::ddcWithBrightness(30, 60));
  auto held = hardware.read({{2, other.id, "", false}});
  {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return holding; });
  }
  const auto observed = testing::finish(hardware.observeNative({other, native}));
  EXPECT_EQ(observed, (std::vector<MonitorBrightnessObservation>{{panel, 1, 0.25}}));
  {
    std::lock_guard guard(lock);
    release = true;
  }
  changed.notify_all();
  EXPECT_TRUE(testing::finish(std::move(held)));

  QCoro::waitFor(hardware.close());
  EXPECT_TRUE(testing::finish(hardware.observeNative({native})).empty());
}

}  // namespace
}  // namespace tw
