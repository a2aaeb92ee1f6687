#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "monitors/testing_monitor_hardware.hpp"
#include "monitors/testing_sim_monitors.hpp"
#include "platform/runtime/tasks/testing_application.hpp"
#include "platform/sim/state/edid.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using Method = MonitorBrightnessMethod;
using Testing = MonitorHardwareTesting;

const char* const kReopen = "디스플레이 연결이 변경되었습니다. 다시 열어 주세요.";
const char* const kNoControl = "이 모니터의 제어 기능을 사용할 수 없습니다.";

std::string messageOf(const Expected<double, MonitorError>& result) {
  return result ? std::string("succeeded") : result.error().description();
}

std::optional<double> levelOf(const Expected<double, MonitorError>& result) {
  return result ? std::optional(*result) : std::nullopt;
}

class MonitorHardwareWriteTest : public testing::SimMonitorsTest {
 protected:
  MonitorHardware& hardware() {
    if (!hardware_) hardware_.emplace(false, facilities());
    return *hardware_;
  }
  void read() { (void)testing::finish(hardware().read(MonitorHardware::displays(displays_))); }
  Expected<double, MonitorError> write(uint32_t display, double level, bool volume = false, bool verify = false,
                                       std::optional<double> expected = std::nullopt,
                                       const std::function<Expected<void, MonitorError>()>& admission = {}) {
    return Testing::writeNow(hardware(), uuid(display), level, volume, verify, std::nullopt, 0, std::nullopt,
                             admission, expected);
  }
  std::vector<std::string> setFrames() const {
    std::vector<std::string> frames;
    for (const auto& line : ddcLog()) {
      if (line["op"] == "write" && line["bytes"].get<std::string>().starts_with("84")) frames.push_back(line["bytes"]);
    }
    return frames;
  }
  json::Json vcp(const char* code) const {
    return platform::sim::readStateFile(home_.path("panels.json")).value()["panels"][uuid(2)]["ddc"]["vcp"][code];
  }
  MonitorGammaTables tables(uint32_t display) { return Testing::gamma(hardware(), display).value(); }

  std::unique_ptr<QCoreApplication> app_ = testing::applicationForTest();
  std::optional<MonitorHardware> hardware_;
};

TEST_F(MonitorHardwareWriteTest, RefusalsComeBeforeAnyI2CTraffic) {
  read();
  const size_t logged = ddcLog().size();
  for (double level : {1.0000001, -0.1, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(messageOf(write(2, level)), kReopen) << level;
  }
  EXPECT_EQ(messageOf(Testing::writeNow(hardware(), "00000000-0000-0000-0000-000000000000", 0.5, false, false)),
            kReopen);
  sim({"display", "set", "2", "asleep", "on"});
  EXPECT_EQ(messageOf(write(2, 0.5)), kReopen);
  sim({"display", "set", "2", "asleep", "off"});
  EXPECT_EQ(messageOf(write(1, 0.5, /*volume=*/true)), kNoControl);
  const std::string other = sim({"display", "add", "--external"})["uuid"];
  sim({"monitor", "edid-override", "2", other});
  EXPECT_EQ(messageOf(write(2, 0.5)), kNoControl);
  EXPECT_EQ(ddcLog().size(), logged);

  sim({"monitor", "edid-override", "2", "none"});
  EXPECT_EQ(levelOf(write(2, 0)), 0.0);
  EXPECT_EQ(levelOf(write(2, 1)), 1.0);

  sim({"monitor", "responder", "2", "silent"});
  sim({"gamma", "set", "2", "--capacity", "5000"});
  read();
  EXPECT_EQ(Testing::endpoints(hardware())[uuid(2)].method, Method::unavailable);
  EXPECT_EQ(messageOf(write(2, 0.5)), "이 화면은 밝기를 조절할 수 없습니다.");
}

TEST_F(MonitorHardwareWriteTest, DdcWriteSendsTheFrameTwiceAndRecordsTheTarget) {
  read();
  pauses_.clear();
  EXPECT_EQ(levelOf(write(2, 0.5)), 0.5);
  EXPECT_EQ(setFrames(), (std::vector<std::string>{"84 03 10 00 32 9A", "84 03 10 00 32 9A"}));
  EXPECT_EQ(pauses_, (std::vector<std::chrono::microseconds>{10ms, 10ms}));
  const std::string key = uuid(2) + "/brightness";
  EXPECT_EQ(Testing::burst(hardware()).accepted().at(key).level, 0.5);
  EXPECT_EQ(Testing::lastOwnedBrightness(hardware()).at(uuid(2)), 0.5);

  EXPECT_EQ(levelOf(write(2, 0.25, /*volume=*/true)), 0.25);
  EXPECT_EQ(Testing::burst(hardware()).accepted().at(uuid(2) + "/volume").level, 0.25);
  EXPECT_EQ(Testing::lastOwnedBrightness(hardware()).at(uuid(2)), 0.5);
  EXPECT_EQ(vcp("0x62")[0], 25);

  sim({"monitor", "set", "2", "0x10", "30/75"});
  read();
  EXPECT_EQ(levelOf(write(2, 0.5)), 38.0 / 75);
  EXPECT_EQ(vcp("0x10")[0], 38);
}

TEST_F(MonitorHardwareWriteTest, OneAcceptedWriteOfTheTwoIsEnough) {
  read();
  const std::string match = "uuid=" + uuid(2);
  sim({"fault", "add", "api:avServices.writeI2C", "--status", "5", "--count", "1", "--match", match});
  EXPECT_EQ(levelOf(write(2, 0.5)), 0.5);

  sim({"fault", "add", "api:avServices.writeI2C", "--status", "5", "--count", "2", "--match", match});
  const auto result = testing::finish(hardware().write(uuid(2), 0.3, false, false));
  ASSERT_FALSE(result);
  ASSERT_TRUE(result.error().failure());
  EXPECT_EQ(*result.error().failure(),
            (MonitorControlFailure{"write", "모니터가 변경을 받지 못했습니다.", 0.3, std::nullopt, 1, true}));
  EXPECT_EQ(Testing::burst(hardware()).accepted().count(uuid(2) + "/brightness"), 0u);
}

TEST_F(MonitorHardwareWriteTest, VerifiedWriteReadsBackSixtyMillisecondsAfterTheLastWrite) {
  read();
  sim({"monitor", "apply-delta", "2", "-1"});
  pauses_.clear();
  const auto result = write(2, 0.5, false, /*verify=*/true);
  ASSERT_FALSE(result);
  ASSERT_TRUE(result.error().failure());
  EXPECT_EQ(*result.error().failure(),
            (MonitorControlFailure{"confirm", "모니터의 적용 결과를 확인할 수 없습니다.", 0.5, 0.49, 1, false}));
  ASSERT_GE(pauses_.size(), 3u);
  EXPECT_EQ(pauses_[2], 60ms);

  sim({"monitor", "apply-delta", "2", "0"});
  Testing::burst(hardware()).record(uuid(2) + "/brightness", 0.4, 0);
  EXPECT_EQ(levelOf(write(2, 0.5, false, /*verify=*/true)), 0.5);
  EXPECT_EQ(Testing::burst(hardware()).accepted().count(uuid(2) + "/brightness"), 0u);
  EXPECT_EQ(Testing::lastOwnedBrightness(hardware()).at(uuid(2)), 0.5);
}

TEST_F(MonitorHardwareWriteTest, NativeWriteAnswersWhatTheServiceReports) {
  read();
  EXPECT_EQ(levelOf(write(1, 0.3)), static_cast<double>(0.3f));
  sim({"fault", "add", "api:builtInBrightness.set", "--status", "3", "--count", "1"});
  auto result = write(1, 0.4);
  ASSERT_TRUE(result.error().failure());
  EXPECT_EQ(*result.error().failure(), (MonitorControlFailure{"write", "밝기를 변경할 수 없습니다.", 0.4, std::nullopt, 1, true}));
  sim({"fault", "add", "api:builtInBrightness.get", "--status", "3", "--count", "1"});
  result = write(1, 0.4);
  ASSERT_TRUE(result.error().failure());
  EXPECT_EQ(result.error().failure()->message, "밝기 적용 결과를 확인할 수 없습니다.");
  EXPECT_EQ(result.error().failure()->phase, "confirm");
}

TEST_F(MonitorHardwareWriteTest, SoftwareDimmingScalesTheTablesItFindsAndRecordsThemEvenWhenTheCheckFails) {
  sim({"monitor", "responder", "2", "silent"});
  read();
  const MonitorGammaTables original = tables(2);
  EXPECT_EQ(levelOf(write(2, 0.5)), 0.5);
  EXPECT_EQ(tables(2), original.dimmed(0.5));
  for (size_t i = 0; i < original.red.size(); ++i) ASSERT_EQ(tables(2).red[i], original.red[i] * 0.55f);

  sim({"gamma", "set", "2", "--gain", "0.8"});
  const MonitorGammaTables other = tables(2);
  EXPECT_EQ(levelOf(write(2, 0.5)), 0.5);
  EXPECT_EQ(tables(2), other.dimmed(0.5));

  sim({"fault", "add", "api:gamma.write", "--status", "1000", "--count", "1"});
  auto result = write(2, 0.4);
  ASSERT_TRUE(result.error().failure());
  EXPECT_EQ(*result.error().failure(),
            (MonitorControlFailure{"write", "이 화면에서 소프트웨어 감광을 적용할 수 없습니다.", 0.4, std::nullopt, 1, true}));

  // A driver that rounds: the compare-and-set check fails, yet the dimming is this object's.
  sim({"gamma", "rounding", "2", "quantize8"});
  result = write(2, 0.3, false, false, /*expected=*/0.5);
  ASSERT_TRUE(result.error().failure());
  EXPECT_EQ(result.error().failure()->message, "소프트웨어 밝기 적용 값을 확인하지 못했습니다.");
  const MonitorDimming& dimming = Testing::dimming(hardware()).at(uuid(2));
  EXPECT_EQ(dimming.applied, tables(2));
  EXPECT_EQ(dimming.level, 0.3);
  EXPECT_EQ(dimming.original, other);

  sim({"gamma", "set", "2", "--capacity", "5000"});
  EXPECT_EQ(messageOf(write(2, 0.5)), "이 화면은 밝기를 조절할 수 없습니다.");
}

TEST_F(MonitorHardwareWriteTest, FullBrightnessHandsTheDisplayBackToTheBuiltInService) {
  read();
  const std::string panel = uuid(1);
  const MonitorGammaTables original = tables(1);
  const MonitorGammaTables applied = original.dimmed(0.5);
  ASSERT_EQ(gamma_.write(1, applied.red, applied.green, applied.blue), 0);
  Testing::dimming(hardware())[panel] = {original, applied, 0.5};
  Testing::endpoints(hardware())[panel].method = Method::software;
  EXPECT_EQ(levelOf(write(1, 1)), 1.0);
  EXPECT_EQ(Testing::endpoints(hardware())[panel].method, Method::native);
  EXPECT_EQ(brightness_.get(1).level, 1.0f);
  EXPECT_EQ(Testing::dimming(hardware()).count(panel), 0u);
  EXPECT_EQ(tables(1), original);
}

TEST_F(MonitorHardwareWriteTest, CompareAndSetRefusesAChangedValueBeforeWritingAndAlwaysReadsBack) {
  read();
  const size_t logged = ddcLog().size();
  EXPECT_EQ(messageOf(write(2, 0.7, false, false, /*expected=*/0.5 + 0.000002)), "모니터의 현재 값이 변경되었습니다.");
  EXPECT_TRUE(setFrames().empty());
  EXPECT_GT(ddcLog().size(), logged);  // the current value was read
  EXPECT_EQ(levelOf(write(2, 0.7, false, false, /*expected=*/0.5)), 0.7);
  EXPECT_EQ(Testing::burst(hardware()).accepted().count(uuid(2) + "/brightness"), 0u);  // read back, not cached
}

TEST_F(MonitorHardwareWriteTest, AdmissionIsAskedBeforeEachChangeAndItsFailureStopsTheRest) {
  read();
  int calls = 0;
  const auto secondFails = [&]() -> Expected<void, MonitorError> {
    if (++calls == 2) return Unexpected{MonitorError(RemoteFailure::busy)};
    return {};
  };
  const auto result = write(2, 0.7, false, false, /*expected=*/0.5, secondFails);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().remote(), RemoteFailure::busy);
  EXPECT_TRUE(setFrames().empty());  // the first call followed the compare; the second stood before the first frame

  calls = 0;
  const auto thirdFails = [&]() -> Expected<void, MonitorError> {
    if (++calls == 3) return Unexpected{MonitorError(RemoteFailure::busy)};
    return {};
  };
  EXPECT_FALSE(write(2, 0.7, false, false, 0.5, thirdFails));
  EXPECT_EQ(setFrames().size(), 1u);

  calls = 0;
  int nativeCalls = 0;
  EXPECT_TRUE(write(1, 0.4, false, false, std::nullopt, [&]() -> Expected<void, MonitorError> {
    ++nativeCalls;
    return {};
  }));
  EXPECT_EQ(nativeCalls, 1);
}

TEST(MonitorNativeWriteTest, WithACompareTheReportMayDifferByOneStepOfSixteenBits) {
  const auto app = testing::applicationForTest();
  const std::string panel = "37D8832A-2D66-02CA-B9F7-8F30A301B230";
  testing::MonitorHardwareRig rig;
  rig.displays.add(1, panel, true);
  rig.brightness.levels[1] = {0, 0.5f};
  MonitorHardware hardware(false, rig.facilities());
  (void)testing::finish(hardware.read({{1, panel, "", true}}));
  for (const auto& [offset, accepted] : {std::pair{0.00002f, false}, std::pair{0.00001f, true}}) {
    rig.brightness.levels[1] = {0, 0.5f};
    rig.brightness.reportOffset = offset;
    const auto result = Testing::writeNow(hardware, panel, 0.7, false, false, std::nullopt, 0, std::nullopt, {}, 0.5);
    EXPECT_EQ(bool(result), accepted) << offset;
    if (!result) {
      ASSERT_TRUE(result.error().failure());
      EXPECT_EQ(result.error().failure()->phase, "confirm");
      EXPECT_EQ(result.error().failure()->message, "밝기 적용 값이 요청과 다릅니다.");
    } else {
      EXPECT_EQ(*result, static_cast<double>(0.7f + offset));
    }
  }
}

// Ramps over fakes: the sleep can note new input once a number of frames went out.
class MonitorRampTest : public ::testing::Test {
 protected:
  static constexpr const char* kMonitor = "6A0F14D2-8C11-4E0B-9D35-1F2A3B4C5D6E";

  void SetUp() override {
    rig_.displays.add(2, kMonitor, false);
    rig_.services.plug(0x1002, kMonitor, platform::sim::makeEdid({4268, 41137, 7, 597, 336, 2560, 1440, 60, "X"}),
                       testing::ddcWithBrightness(0, 100));
    auto facilities = rig_.facilities();
    facilities.sleep = [this](std::chrono::microseconds span) {
      rig_.clock.advance(span);
      if (interruptAfterWrites && rig_.services.writes >= *interruptAfterWrites && hardware_) {
        if (stop) {
          Testing::signal(*hardware_).stop();
        } else {
          hardware_->noteBrightnessInput(kMonitor);
        }
        interruptAfterWrites.reset();
      }
    };
    hardware_.emplace(false, facilities);
    (void)testing::finish(hardware_->read({{2, kMonitor, "", false}}));
    rig_.services.writes = 0;
  }
  Expected<double, MonitorError> ramp(std::optional<double> startedAt) {
    return Testing::writeNow(*hardware_, kMonitor, 1, false, false, 0.0, hardware_->noteBrightnessInput(kMonitor),
                             startedAt);
  }

  std::unique_ptr<QCoreApplication> app_ = testing::applicationForTest();
  testing::MonitorHardwareRig rig_;
  std::optional<MonitorHardware> hardware_;
  std::optional<int> interruptAfterWrites;
  bool stop = false;
};

TEST_F(MonitorRampTest, InterruptedRampsCarryTheirRemainder) {
  // Before the first value: the input came while the ramp had not yet sent anything.
  hardware_->noteBrightnessInput(kMonitor);
  const uint64_t stale = 0;
  auto result = Testing::writeNow(*hardware_, kMonitor, 1, false, false, 0.0, stale, 4.5);
  ASSERT_TRUE(result);
  const auto carried = Testing::carry(*hardware_).pending().at(kMonitor);
  EXPECT_EQ(carried.startedAt, 4.5);
  EXPECT_EQ(rig_.services.writes, 0);

  // After two values.
  interruptAfterWrites = 4;
  result = ramp(std::nullopt);
  ASSERT_TRUE(result);
  const auto second = Testing::carry(*hardware_).pending().at(kMonitor);
  EXPECT_FALSE(second.startedAt);
  EXPECT_GT(second.remaining, 0);
  EXPECT_EQ(Testing::lastOwnedBrightness(*hardware_).at(kMonitor), *result);
  EXPECT_EQ(rig_.services.writes, 4);

  // Stopped: nothing is carried.
  Testing::carry(*hardware_).reset();
  interruptAfterWrites = 2;
  stop = true;
  ASSERT_TRUE(ramp(std::nullopt));
  EXPECT_TRUE(Testing::carry(*hardware_).pending().empty());
}

}  // namespace
}  // namespace tw
