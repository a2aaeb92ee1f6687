#include "monitors/monitor_hardware.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "monitors/testing_monitor_hardware.hpp"
#include "platform/sim/state/edid.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using testing::MonitorHardwareRig;
using Method = MonitorBrightnessMethod;

constexpr const char* kPanel = "37D8832A-2D66-02CA-B9F7-8F30A301B230";
constexpr const char* kMonitor = "6A0F14D2-8C11-4E0B-9D35-1F2A3B4C5D6E";
constexpr const char* kTwin = "0B6E3C55-6D1C-4A0F-8C6E-2F1B0A9C8D7E";

std::vector<uint8_t> edidOf(uint32_t vendor, uint32_t product, uint32_t serial) {
  return platform::sim::makeEdid({vendor, product, serial, 597, 336, 2560, 1440, 60, "Office 27"});
}

class MonitorHardwareTest : public ::testing::Test {
 protected:
  MonitorHardware& hardware(bool forceSoftwareDimming = false) {
    if (!hardware_) hardware_.emplace(forceSoftwareDimming, rig_.facilities());
    return *hardware_;
  }
  auto choose(const MonitorHardware::Display& display, const std::map<std::string, platform::AvService>& services = {}) {
    return MonitorHardwareTesting::chooseMethod(hardware(), display, services);
  }

  MonitorHardwareRig rig_;
  std::optional<MonitorHardware> hardware_;
};

TEST_F(MonitorHardwareTest, DisplaysFollowTheScreenListSkippingScreensWithoutAUsableNumberOrUuid) {
  auto& displays = rig_.displays;
  displays.add(1, "37d8832a-2d66-02ca-b9f7-8f30a301b230", true);
  displays.add(2, kMonitor, false);
  displays.add(3, kTwin, false).uuid.reset();
  displays.screenList = {{json::Json(2u), "Office 27"},
                         {std::nullopt, "absent"},
                         {json::Json("1"), "text"},
                         {json::Json(3u), "no UUID"},
                         {json::Json(-1), "negative"},
                         {json::Json(1u), std::nullopt},
                         {json::Json(2u), "again"}};
  const std::vector<MonitorHardware::Display> expected = {{2, kMonitor, "Office 27", false}, {1, kPanel, "", true}};
  EXPECT_EQ(MonitorHardware::displays(displays), expected);
}

TEST_F(MonitorHardwareTest, RevisionsCountInputsPerDisplayAndStopInterruptsEverything) {
  auto& signal = const_cast<MonitorHardware::TransitionSignal&>(MonitorHardwareTesting::transition(hardware()));
  EXPECT_EQ(hardware().noteBrightnessInput("A"), 1u);
  EXPECT_EQ(hardware().noteBrightnessInput("A"), 2u);
  EXPECT_TRUE(signal.interrupted("A", 1));
  EXPECT_FALSE(signal.interrupted("A", 2));
  EXPECT_EQ(signal.ticket("B"), 0u);
  EXPECT_FALSE(signal.interrupted("B", 0));
  signal.stop();
  EXPECT_TRUE(signal.interrupted("A", 2));
  EXPECT_TRUE(signal.interrupted("B", 0));
}

TEST_F(MonitorHardwareTest, GammaProbeRefusesUnusableTablesAndCutsToTheSamplesRead) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    uint32_t capacity;
    uint32_t sampleCount;
    std::vector<float> red;
    bool answers;
  } cases[] = {
      {"capacity 0", 0, 2, {0, 1}, false},
      {"capacity 4097", 4097, 2, {0, 1}, false},
      {"no samples", 4, 0, {0, 1, 0, 0}, false},
      {"NaN", 2, 2, {0, nan}, false},
      {"infinite", 2, 2, {0, inf}, false},
      {"negative", 2, 2, {-0.1f, 1}, false},
      {"negative zero and above 1", 2, 2, {-0.0f, 1.5f}, true},
      {"cut to the sample count", 4, 2, {0, 1, nan, nan}, true},
      {"fewer samples than said", 4, 4, {0, 1}, false},
  };
  for (const auto& c : cases) {
    rig_.gamma.tables[1] = {c.capacity, {0, c.sampleCount, c.red, c.red, c.red}};
    const auto tables = MonitorHardwareTesting::gamma(hardware(), 1);
    EXPECT_EQ(tables.has_value(), c.answers) << c.what;
    if (tables) {
      EXPECT_EQ(tables->red.size(), std::min(c.capacity, c.sampleCount)) << c.what;
    }
  }
}

TEST_F(MonitorHardwareTest, BuiltInServiceAnswersOnlyWithALevelFromZeroToOne) {
  rig_.displays.add(1, kPanel, true);
  const MonitorHardware::Display panel{1, kPanel, "Built-in", true};
  const struct {
    platform::BuiltInBrightness::Reading reading;
    std::optional<double> native;
  } cases[] = {
      {{0, 0.5f}, 0.5},
      {{0, -0.0f}, 0.0},
      {{0, 1.2f}, std::nullopt},
      {{0, -0.1f}, std::nullopt},
      {{0, std::numeric_limits<float>::quiet_NaN()}, std::nullopt},
      {{5, 0.5f}, std::nullopt},
  };
  for (const auto& c : cases) {
    rig_.brightness.levels[1] = c.reading;
    const auto choice = choose(panel);
    if (c.native) {
      EXPECT_EQ(choice.endpoint.method, Method::native) << c.reading.level;
      EXPECT_EQ(choice.brightness, *c.native);
      EXPECT_FALSE(std::signbit(choice.brightness));
    } else {
      EXPECT_EQ(choice.endpoint.method, Method::unavailable) << c.reading.level;
      EXPECT_EQ(choice.brightness, 1);
    }
  }
}

TEST_F(MonitorHardwareTest, MethodFallsFromDdcToGammaToUnavailable) {
  rig_.displays.add(2, kMonitor, false);
  rig_.services.plug(0x1002, kMonitor, edidOf(4268, 41137, 7), testing::ddcWithBrightness(30, 60));
  const MonitorHardware::Display monitor{2, kMonitor, "Office 27", false};
  const std::map<std::string, platform::AvService> services = {{kMonitor, {0x1002, kMonitor}}};

  auto choice = choose(monitor, services);
  EXPECT_EQ(choice.endpoint.method, Method::ddc);
  EXPECT_EQ(choice.endpoint.brightnessMax, 60);
  EXPECT_EQ(choice.brightness, 0.5);
  EXPECT_EQ(choice.endpoint.service, (platform::AvService{0x1002, kMonitor}));
  ASSERT_TRUE(choice.ddcReadAt);
  EXPECT_DOUBLE_EQ(*choice.ddcReadAt, 0.06);  // two request writes 10 ms apart, then 50 ms before the read

  rig_.services.monitors[kMonitor] = nullptr;  // no DDC at all
  rig_.gamma.tables[2] = testing::FakeMonitorGamma::ramp();
  choice = choose(monitor, services);
  EXPECT_EQ(choice.endpoint.method, Method::software);
  EXPECT_EQ(choice.brightness, 1);
  EXPECT_FALSE(choice.endpoint.service);

  rig_.gamma.tables.clear();
  choice = choose(monitor, services);
  EXPECT_EQ(choice.endpoint.method, Method::unavailable);
  EXPECT_EQ(choice.brightness, 1);
}

TEST_F(MonitorHardwareTest, ForcedSoftwareDimmingNeverChoosesTheBuiltInServiceOrDdc) {
  rig_.displays.add(1, kPanel, true);
  rig_.displays.add(2, kMonitor, false);
  rig_.brightness.levels[1] = {0, 0.5f};
  rig_.services.plug(0x1002, kMonitor, edidOf(4268, 41137, 7), testing::ddcWithBrightness(30, 60));
  rig_.gamma.tables[1] = testing::FakeMonitorGamma::ramp();
  hardware(/*forceSoftwareDimming=*/true);
  EXPECT_EQ(choose({1, kPanel, "", true}).endpoint.method, Method::software);
  EXPECT_EQ(choose({2, kMonitor, "", false}, {{kMonitor, {0x1002, kMonitor}}}).endpoint.method, Method::unavailable);
  EXPECT_EQ(rig_.services.writes, 0);
}

TEST_F(MonitorHardwareTest, OwnDimmingStaysInChargeUntilAnotherProgramChangesTheTables) {
  rig_.displays.add(1, kPanel, true);
  rig_.brightness.levels[1] = {0, 0.7f};
  const auto original = testing::FakeMonitorGamma::ramp();
  MonitorGammaTables base{original.reading.red, original.reading.green, original.reading.blue};
  const MonitorGammaTables applied = base.dimmed(0.4);
  rig_.gamma.tables[1] = {4, {0, 4, applied.red, applied.green, applied.blue}};
  MonitorHardwareTesting::dimming(hardware())[kPanel] = {base, applied, 0.4};

  auto choice = choose({1, kPanel, "", true});
  EXPECT_EQ(choice.endpoint.method, Method::software);
  EXPECT_EQ(choice.brightness, 0.4);

  rig_.gamma.tables[1] = original;  // another program reset them
  choice = choose({1, kPanel, "", true});
  EXPECT_EQ(choice.endpoint.method, Method::native);
  EXPECT_EQ(choice.brightness, static_cast<double>(0.7f));
  EXPECT_EQ(MonitorHardwareTesting::dimming(hardware()).count(kPanel), 1u);
}

TEST_F(MonitorHardwareTest, BuiltInPanelWithoutTheBrightnessLibraryFallsToGammaOrUnavailable) {
  rig_.displays.add(1, kPanel, true);
  rig_.brightness.levels[1] = {0, 0.5f};
  rig_.brightness.missing = {std::string(platform::BuiltInBrightness::getSymbol),
                             std::string(platform::BuiltInBrightness::setSymbol)};
  rig_.gamma.tables[1] = testing::FakeMonitorGamma::ramp();
  EXPECT_EQ(choose({1, kPanel, "", true}).endpoint.method, Method::software);
  rig_.gamma.tables.clear();
  const auto choice = choose({1, kPanel, "", true});
  EXPECT_EQ(choice.endpoint.method, Method::unavailable);
  EXPECT_EQ(choice.brightness, 1);
}

TEST_F(MonitorHardwareTest, PairingGivesAServiceOnlyToOneMonitorWithAUsableUniqueEdid) {
  const auto good = edidOf(4268, 41137, 7);
  auto badChecksum = good;
  badChecksum[127] ^= 1;
  auto badHeader = good;
  badHeader[0] = 1;
  const std::vector<uint8_t> shortEdid(good.begin(), good.begin() + 127);
  const auto vendorZero = edidOf(0, 41137, 7);
  const MonitorHardware::Display monitor{2, kMonitor, "", false};
  const MonitorHardware::Display twin{3, kTwin, "", false};

  struct Case {
    const char* what;
    std::optional<json::Json> location;
    std::vector<uint8_t> edid;
    bool paired;
  } cases[] = {
      {"external with a good EDID", json::Json("External"), good, true},
      {"no location", std::nullopt, good, false},
      {"internal", json::Json("Internal"), good, false},
      {"a number", json::Json(3), good, false},
      {"bad checksum", json::Json("External"), badChecksum, false},
      {"bad header", json::Json("External"), badHeader, false},
      {"127 bytes", json::Json("External"), shortEdid, false},
      {"vendor 0", json::Json("External"), vendorZero, false},
  };
  for (const auto& c : cases) {
    MonitorHardwareRig rig;
    rig.displays.add(2, kMonitor, false);
    rig.services.plug(0x1002, kMonitor, c.edid, testing::ddcWithBrightness(30, 60));
    rig.services.entries[0].location = c.location;
    const MonitorHardware hw(false, rig.facilities());
    EXPECT_EQ(MonitorHardwareTesting::discoverServices(hw, {monitor}).count(kMonitor), c.paired ? 1u : 0u) << c.what;
  }

  // Two monitors whose vendor, model and serial are equal: neither; a failing walk: nothing.
  MonitorHardwareRig rig;
  rig.displays.add(2, kMonitor, false);
  rig.displays.add(3, kTwin, false);
  rig.services.plug(0x1002, kMonitor, good, testing::ddcWithBrightness(30, 60));
  rig.services.plug(0x1003, kTwin, good, testing::ddcWithBrightness(30, 60));
  {
    const MonitorHardware hw(false, rig.facilities());
    EXPECT_TRUE(MonitorHardwareTesting::discoverServices(hw, {monitor, twin}).empty());
    EXPECT_EQ(MonitorHardwareTesting::discoverServices(hw, {monitor}).size(), 0u);  // both services still share it
  }
  rig.services.walkStatus = 1;
  rig.services.entries.resize(1);
  const MonitorHardware hw(false, rig.facilities());
  EXPECT_TRUE(MonitorHardwareTesting::discoverServices(hw, {monitor}).empty());
  rig.services.walkStatus = 0;
  EXPECT_EQ(MonitorHardwareTesting::discoverServices(hw, {monitor}).count(kMonitor), 1u);
}

TEST_F(MonitorHardwareTest, MissingReadEntryPointLeavesEveryMonitorWithoutDdc) {
  rig_.displays.add(2, kMonitor, false);
  rig_.services.plug(0x1002, kMonitor, edidOf(4268, 41137, 7), testing::ddcWithBrightness(30, 60));
  rig_.services.missing = {std::string(platform::AvServices::readI2CSymbol)};
  const platform::AvService service{0x1002, kMonitor};
  EXPECT_FALSE(MonitorHardwareTesting::ddcRead(hardware(), service, MonitorDDC::brightnessCode));
  EXPECT_EQ(choose({2, kMonitor, "", false}, {{kMonitor, service}}).endpoint.method, Method::unavailable);
  EXPECT_EQ(rig_.services.writes, 0);
}

TEST_F(MonitorHardwareTest, RefusedFirstRequestWriteEndsTheReadAtOnce) {
  rig_.services.plug(0x1002, kMonitor, edidOf(4268, 41137, 7), testing::ddcWithBrightness(30, 60));
  rig_.services.writeStatuses = {1};
  EXPECT_FALSE(MonitorHardwareTesting::ddcRead(hardware(), {0x1002, kMonitor}, MonitorDDC::brightnessCode));
  EXPECT_EQ(rig_.services.writes, 1);
  EXPECT_EQ(rig_.services.reads, 0);
  EXPECT_TRUE(rig_.pauses.empty());
}

}  // namespace
}  // namespace tw
