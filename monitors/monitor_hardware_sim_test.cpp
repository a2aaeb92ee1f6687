#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "monitors/testing_monitor_hardware.hpp"
#include "monitors/testing_sim_monitors.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using Method = MonitorBrightnessMethod;

class MonitorHardwareSimTest : public testing::SimMonitorsTest {
 protected:
  MonitorHardware& hardware() {
    if (!hardware_) hardware_.emplace(false, facilities());
    return *hardware_;
  }
  platform::AvService monitorService() { return {0x1002, uuid(2)}; }
  std::optional<MonitorDDC::Reading> readBrightness() {
    return MonitorHardwareTesting::ddcRead(hardware(), monitorService(), MonitorDDC::brightnessCode);
  }
  // The bytes of the log's lines, as "op bytes".
  std::vector<std::string> transfers() const {
    std::vector<std::string> out;
    for (const auto& line : ddcLog()) out.push_back(line["op"].get<std::string>() + " " + line["bytes"].get<std::string>());
    return out;
  }

  std::optional<MonitorHardware> hardware_;
};

TEST_F(MonitorHardwareSimTest, StandardMonitorAnswersTheFirstReadOfTwoRequestWrites) {
  sim({"monitor", "set", "2", "0x10", "30/60"});
  EXPECT_EQ(readBrightness(), (MonitorDDC::Reading{30, 60}));
  const auto log = ddcLog();
  ASSERT_EQ(log.size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(log[i]["op"], "write");
    EXPECT_EQ(log[i]["chip"], 0x37);
    EXPECT_EQ(log[i]["address"], 0x51);
    EXPECT_EQ(log[i]["bytes"], "82 01 10 AC");
    EXPECT_EQ(log[i]["uuid"], uuid(2));
    EXPECT_EQ(log[i]["status"], 0);
  }
  EXPECT_EQ(log[2]["op"], "read");
  EXPECT_EQ(log[2]["offset"], 0);
  EXPECT_EQ(log[2]["bytes"].get<std::string>().size(), 11u * 3 - 1);
  EXPECT_EQ(pauses_, (std::vector<std::chrono::microseconds>{10ms, 50ms}));
}

TEST_F(MonitorHardwareSimTest, LegacyOnlyMonitorAnswersAfterTheLegacyRequests) {
  sim({"monitor", "responder", "2", "legacyOnly"});
  EXPECT_EQ(readBrightness(), (MonitorDDC::Reading{50, 100}));
  const auto seen = transfers();
  ASSERT_EQ(seen.size(), 9u);  // two standard rounds, then the first legacy one
  EXPECT_EQ(seen[6], "write 82 01 10 FD");
  EXPECT_EQ(seen[7], "write 82 01 10 FD");
  EXPECT_EQ(seen[8].substr(0, 10), "read 6E 88");
  EXPECT_EQ(pauses_, (std::vector<std::chrono::microseconds>{10ms, 50ms, 10ms, 160ms, 10ms, 50ms}));
}

TEST_F(MonitorHardwareSimTest, CountedRefusalOfTheFirstRequestEndsTheRead) {
  sim({"fault", "add", "api:avServices.writeI2C", "--status", "7", "--count", "1", "--match", "uuid=" + uuid(2)});
  EXPECT_FALSE(readBrightness());
  const auto log = ddcLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["status"], 7);
  EXPECT_TRUE(pauses_.empty());
  EXPECT_EQ(readBrightness(), (MonitorDDC::Reading{50, 100}));  // the fault was used up
}

TEST_F(MonitorHardwareSimTest, SilentMonitorCostsFourRoundsAndFourHundredSixtyMilliseconds) {
  sim({"monitor", "responder", "2", "silent"});
  EXPECT_FALSE(readBrightness());
  int writes = 0;
  int reads = 0;
  for (const auto& line : ddcLog()) (line["op"] == "write" ? writes : reads)++;
  EXPECT_EQ(writes, 8);
  EXPECT_EQ(reads, 4);
  std::chrono::microseconds total{0};
  for (auto pause : pauses_) total += pause;
  EXPECT_EQ(total, 460ms);
}

TEST_F(MonitorHardwareSimTest, ReplyQuirksThatTheReaderRefusesCostTheWholeRead) {
  for (const std::string kind : {"badLength", "resultCode1", "otherCode", "maxZero", "currentAboveMax", "badChecksum"}) {
    sim({"monitor", "reply", "2", kind});
    EXPECT_FALSE(readBrightness()) << kind;
  }
  sim({"monitor", "reply", "2", "byte1Zero"});
  EXPECT_EQ(readBrightness(), (MonitorDDC::Reading{50, 100}));
}

TEST_F(MonitorHardwareSimTest, FrameworkSwitchesRemoveTheEntryPoints) {
  sim({"mac", "set", "framework", "displayServices", "false"});
  sim({"mac", "set", "framework", "ioAV", "missingSymbol:IOAVServiceReadI2C"});
  MonitorHardware& hw = hardware();
  const auto list = MonitorHardware::displays(displays_);
  ASSERT_EQ(list.size(), 2u);
  const auto services = MonitorHardwareTesting::discoverServices(hw, list);
  EXPECT_EQ(services.count(uuid(2)), 1u);  // pairing needs no I2C
  for (const auto& display : list) {
    EXPECT_EQ(MonitorHardwareTesting::chooseMethod(hw, display, services).endpoint.method, Method::software)
        << display.name;
  }
  EXPECT_TRUE(ddcLog().empty());

  sim({"gamma", "set", "1", "--capacity", "5000"});  // a table the probe cannot take
  const auto choice = MonitorHardwareTesting::chooseMethod(hw, list[0], services);
  EXPECT_EQ(choice.endpoint.method, Method::unavailable);
  EXPECT_EQ(choice.brightness, 1);
}

TEST_F(MonitorHardwareSimTest, TwoReadersAndMonitorSetShareOneBusWithoutTornState) {
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> answered{0};
  const auto service = monitorService();
  auto quiet = facilities();
  quiet.sleep = [](std::chrono::microseconds) {};  // the readers share no recording
  const MonitorHardware hw(false, quiet);
  const auto reader = [&] {
    uint64_t lastGeneration = 0;
    for (int i = 0; i < 20; ++i) {
      if (MonitorHardwareTesting::ddcRead(hw, service, MonitorDDC::brightnessCode)) ++answered;
      const auto panels = platform::sim::readStateFile(home_.path("panels.json"));
      if (!panels) {
        ++torn;
        continue;
      }
      const uint64_t generation = platform::sim::countOf((*panels)["generation"]).value_or(0);
      if (generation < lastGeneration) ++torn;
      lastGeneration = generation;
    }
  };
  std::thread setter([&] {
    for (int value = 0; !done; value = (value + 1) % 100) {
      const auto run = platform::sim::runCommand(
          {"monitor", "set", "2", "0x10", std::to_string(value), "--home", home_.home(), "--quiet"});
      if (run.exit != 0) ++torn;
    }
  });
  std::thread first(reader);
  std::thread second(reader);
  first.join();
  second.join();
  done = true;
  setter.join();
  EXPECT_EQ(torn, 0);
  EXPECT_GT(answered, 0);
  for (const auto& line : ddcLog()) EXPECT_TRUE(line.contains("bytes") && line.contains("status"));
}

}  // namespace
}  // namespace tw
