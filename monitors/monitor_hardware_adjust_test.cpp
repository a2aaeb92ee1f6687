#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <semaphore>

#include "monitors/testing_monitor_hardware.hpp"
#include "monitors/testing_sim_monitors.hpp"
#include "platform/sim/state/edid.hpp"
#include "platform/runtime/clock/uptime_seconds.hpp"
#include "platform/runtime/tasks/testing_application.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using Testing = MonitorHardwareTesting;
using Changes = std::vector<MonitorAdjustment>;
using Method = MonitorBrightnessMethod;

const char* const kDisplayChanged = "디스플레이 연결이 변경되었습니다.";
const char* const kUnreadable = "모니터의 현재 값을 읽을 수 없습니다.";
const char* const kNotAdjustable = "디스플레이를 조절할 수 없습니다.";
const char* const kValueChanged = "모니터의 현재 값이 변경되었습니다.";
const char* const kReadBackFailed = "모니터의 적용 결과를 확인할 수 없습니다.";

// The level, or the error's text ("cancelled" for a cancellation).
std::string outcomeOf(const Expected<double, MonitorError>& result) {
  return result ? "level " + std::to_string(*result) : result.error().description();
}

std::string levelText(double level) { return "level " + std::to_string(level); }

// The monitor hardware over the test's simulated Mac; every pause is also
// handed to `onPause`, on the control queue's thread.
class MonitorAdjustTest : public testing::SimMonitorsTest {
 protected:
  MonitorHardware& hardware() {
    if (!hardware_) {
      auto made = facilities();
      made.sleep = [this, record = made.sleep](std::chrono::microseconds span) {
        record(span);
        if (onPause_) onPause_(span);
      };
      hardware_.emplace(false, made);
    }
    return *hardware_;
  }
  void read() { (void)testing::finish(hardware().read(MonitorHardware::displays(displays_))); }
  Expected<double, MonitorError> adjust(uint32_t display, Changes changes, bool volume = false,
                                        std::optional<MonitorBrightnessInput> input = std::nullopt) {
    return testing::finish(hardware().adjust(uuid(display), std::move(changes), volume, false, input,
                                             [this](const MonitorRelativeSample& sample) { samples_.push_back(sample); }));
  }
  // The frames written to the monitor whose bytes start with `prefix`
  // ("84": Set VCP, "82": Get VCP requests).
  std::vector<std::string> frames(const std::string& prefix, size_t from = 0) const {
    std::vector<std::string> found;
    const auto log = ddcLog();
    for (size_t i = from; i < log.size(); ++i) {
      const auto& line = log[i];
      if (line["op"] == "write" && line["bytes"].get<std::string>().starts_with(prefix)) found.push_back(line["bytes"]);
    }
    return found;
  }
  size_t requests() const { return frames("82").size(); }
  json::Json vcp(const char* code) const {
    return platform::sim::readStateFile(home_.path("panels.json")).value()["panels"][uuid(2)]["ddc"]["vcp"][code][0];
  }
  void advance(double seconds) { clock_.advance(std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(seconds))); }
  MonitorGammaTables tables(uint32_t display) { return Testing::gamma(hardware(), display).value(); }
  std::string brightnessKey() const { return uuid(2) + "/brightness"; }

  std::unique_ptr<QCoreApplication> app_ = testing::applicationForTest();
  std::function<void(std::chrono::microseconds)> onPause_;
  std::vector<MonitorRelativeSample> samples_;
  std::optional<MonitorHardware> hardware_;
};

TEST_F(MonitorAdjustTest, QuickPressesReuseTheAcceptedLevelUntilItOrTheLastReadIsTooOld) {
  read();
  size_t before = requests();
  EXPECT_EQ(outcomeOf(adjust(2, {MonitorAdjustment::delta(0.1)})), levelText(0.6));
  EXPECT_GT(requests(), before);  // nothing accepted yet: the monitor is read

  advance(0.1);
  before = requests();
  EXPECT_EQ(outcomeOf(adjust(2, {MonitorAdjustment::delta(0.1)})), levelText(0.7));
  EXPECT_EQ(requests(), before);
  EXPECT_DOUBLE_EQ(samples_.back().baseline, 0.6);

  advance(0.35);
  EXPECT_EQ(outcomeOf(adjust(2, {MonitorAdjustment::delta(0.1)})), levelText(0.8));
  EXPECT_GT(requests(), before);

  // A fresh accepted level does not help once the last real read is 0.75 s old.
  advance(0.75);
  Testing::burst(hardware()).record(brightnessKey(), 0.8, platform::uptimeSeconds(clock_));
  before = requests();
  EXPECT_EQ(outcomeOf(adjust(2, {MonitorAdjustment::delta(0.1)})), levelText(0.9));
  EXPECT_GT(requests(), before);
}

TEST_F(MonitorAdjustTest, MonitorChangedOnItsOwnButtonsDropsTheStaleValueAndTheCarry) {
  read();
  ASSERT_TRUE(adjust(2, {MonitorAdjustment::delta(0.1)}));
  Testing::carry(hardware()).record(uuid(2), 0.05, std::nullopt);
  sim({"monitor", "set", "2", "0x10", "70"});
  advance(0.4);
  EXPECT_EQ(outcomeOf(adjust(2, {MonitorAdjustment::delta(0.1)})), levelText(0.8));
  EXPECT_EQ(samples_.back(), (MonitorRelativeSample{0.7, 0.8, true}));
  EXPECT_TRUE(Testing::carry(hardware()).pending().empty());
}

TEST_F(MonitorAdjustTest, StepsClampToTheRangeAndMuteTogglesThroughTheSavedLevel) {
  struct Press {
    Changes changes;
    double answer;
  };
  struct Case {
    const char* code;
    const char* start;
    bool volume;
    std::vector<Press> presses;
  };
  const std::vector<Case> cases = {
      {"0x10", "90", false, {{{MonitorAdjustment::delta(0.2)}, 1}}},
      {"0x10", "10", false, {{{MonitorAdjustment::delta(-0.2)}, 0}}},
      {"0x62", "30", true, {{{MonitorAdjustment::mute()}, 0}, {{MonitorAdjustment::mute()}, 0.3}}},
      {"0x62", "0", true, {{{MonitorAdjustment::mute()}, 0.5}}},
  };
  for (const auto& c : cases) {
    hardware_.reset();
    sim({"monitor", "set", "2", c.code, c.start});
    read();
    for (const auto& press : c.presses) {
      EXPECT_EQ(outcomeOf(adjust(2, press.changes, c.volume)), levelText(press.answer)) << c.code << " " << c.start;
      EXPECT_EQ(vcp(c.code), std::lround(press.answer * 100)) << c.code << " " << c.start;
    }
  }
}

TEST_F(MonitorAdjustTest, FineStepAimsAtTheLevelTheMonitorCanShowAndRampsThroughIt) {
  sim({"monitor", "set", "2", "0x10", "30"});
  read();
  const size_t logged = ddcLog().size();
  EXPECT_EQ(outcomeOf(adjust(2, {MonitorAdjustment::delta(1.0 / 64)})), levelText(0.32));
  EXPECT_EQ(samples_.back().target, 0.32);
  EXPECT_EQ(frames("84", logged), (std::vector<std::string>{"84 03 10 00 1F B7", "84 03 10 00 1F B7",
                                                            "84 03 10 00 20 88", "84 03 10 00 20 88"}));
  EXPECT_EQ(vcp("0x10"), 32);
}

TEST_F(MonitorAdjustTest, CarryAddsTheUnfinishedPartAndAnEarlierStartKeepsTheFirstRampsClock) {
  read();
  // A carry whose start lies a second back: that ramp is over, so the
  // target goes out at once. Without a start the new ramp takes its time.
  for (const bool earlierStart : {true, false}) {
    Testing::burst(hardware()).discard();
    sim({"monitor", "set", "2", "0x10", "50"});
    const double now = platform::uptimeSeconds(clock_);
    Testing::carry(hardware()).record(uuid(2), 0.1, earlierStart ? std::optional(now - 1) : std::nullopt);
    const MonitorBrightnessInput input{hardware().noteBrightnessInput(uuid(2)), now};
    const size_t logged = ddcLog().size();
    EXPECT_EQ(outcomeOf(adjust(2, {MonitorAdjustment::delta(0.1)}, false, input)), levelText(0.7));
    EXPECT_EQ(samples_.back().target, 0.7);
    auto sent = frames("84", logged);
    sent.erase(std::unique(sent.begin(), sent.end()), sent.end());
    if (earlierStart) {
      EXPECT_EQ(sent, (std::vector<std::string>{"84 03 10 00 46 EE"}));
    } else {
      EXPECT_GT(sent.size(), 1u);
      EXPECT_EQ(sent.back(), "84 03 10 00 46 EE");
    }
  }
}

TEST_F(MonitorAdjustTest, FailedAdjustmentForgetsTheAcceptedLevelAndTheCarry) {
  read();
  ASSERT_TRUE(adjust(2, {MonitorAdjustment::delta(0.1)}));
  // Both writes of the reused level refused.
  sim({"fault", "add", "api:avServices.writeI2C", "--status", "5", "--count", "2", "--match", "uuid=" + uuid(2)});
  EXPECT_EQ(outcomeOf(adjust(2, {MonitorAdjustment::delta(0.1)})), "모니터가 변경을 받지 못했습니다.");
  EXPECT_EQ(Testing::burst(hardware()).accepted().count(brightnessKey()), 0u);

  // A start level that cannot be read leaves no carry behind.
  Testing::carry(hardware()).record(uuid(2), 0.1, std::nullopt);
  sim({"monitor", "responder", "2", "silent"});
  EXPECT_EQ(outcomeOf(adjust(2, {MonitorAdjustment::delta(0.1)})), kUnreadable);
  EXPECT_TRUE(Testing::carry(hardware()).pending().empty());

  sim({"monitor", "responder", "2", "standard"});
  const size_t before = requests();
  EXPECT_EQ(outcomeOf(adjust(2, {MonitorAdjustment::delta(0.1)})), levelText(0.7));
  EXPECT_GT(requests(), before);
}

// Refusals, each on a Mac of its own: a display added as number 3 has no DDC.
struct RefusalCase {
  const char* name;
  std::vector<std::vector<std::string>> before;  // commands before the read
  std::vector<std::vector<std::string>> after;   // commands after it
  uint32_t display;
  bool volume;
  const char* message;
  bool close = false;
};

class MonitorAdjustRefusalTest : public MonitorAdjustTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(MonitorAdjustRefusalTest, RefusesWithTheMessageOfWhatIsMissing) {
  const RefusalCase& c = GetParam();
  sim({"display", "add", "--external", "--ddc", "none"});
  for (const auto& words : c.before) sim(words);
  read();
  for (const auto& words : c.after) sim(words);
  if (c.close) QCoro::waitFor(hardware().close());
  const std::string id = c.display == 0 ? "00000000-0000-0000-0000-000000000000" : uuid(c.display);
  const auto result = testing::finish(hardware().adjust(id, {MonitorAdjustment::delta(0.1)}, c.volume, false));
  EXPECT_EQ(outcomeOf(result), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MonitorAdjustRefusalTest,
    ::testing::Values(
        RefusalCase{"Closed", {}, {}, 2, false, kDisplayChanged, true},
        RefusalCase{"UnknownDisplay", {}, {}, 0, false, kDisplayChanged},
        RefusalCase{"Asleep", {}, {{"display", "set", "2", "asleep", "on"}}, 2, false, kDisplayChanged},
        RefusalCase{"VolumeWithoutService", {}, {}, 1, true, kUnreadable},
        RefusalCase{"SilentMonitor", {}, {{"monitor", "responder", "2", "silent"}}, 2, false, kUnreadable},
        RefusalCase{"NoNativeReading",
                    {},
                    {{"fault", "add", "api:builtInBrightness.get", "--status", "3", "--count", "1"}},
                    1,
                    false,
                    kNotAdjustable},
        RefusalCase{"UnreadableTables", {}, {{"gamma", "set", "3", "--capacity", "5000"}}, 3, false, kNotAdjustable},
        RefusalCase{"Unavailable", {{"gamma", "set", "3", "--capacity", "5000"}}, {}, 3, false, kNotAdjustable}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorAdjustTest, ReadBackAfterAnUnverifiedWrite) {
  read();
  // The monitor shows the value only on the second read.
  ASSERT_TRUE(testing::finish(hardware().write(uuid(2), 0.6, false, false)));
  sim({"monitor", "set", "2", "0x10", "59"});
  onPause_ = [this](std::chrono::microseconds span) {
    if (span == 40ms) sim({"monitor", "set", "2", "0x10", "60"});
  };
  pauses_.clear();
  EXPECT_EQ(outcomeOf(testing::finish(hardware().confirm(uuid(2), false))), levelText(0.6));
  EXPECT_EQ(std::count(pauses_.begin(), pauses_.end(), 40ms), 1);
  EXPECT_EQ(Testing::burst(hardware()).accepted().count(brightnessKey()), 0u);

  // Newer brightness input for the display ends a brightness read-back.
  ASSERT_TRUE(testing::finish(hardware().write(uuid(2), 0.6, false, false)));
  sim({"monitor", "set", "2", "0x10", "59"});
  onPause_ = [this](std::chrono::microseconds span) {
    if (span == 40ms) hardware_->noteBrightnessInput(uuid(2));
  };
  EXPECT_EQ(outcomeOf(testing::finish(hardware().confirm(uuid(2), false))), "cancelled");

  // But never a volume read-back.
  ASSERT_TRUE(testing::finish(hardware().write(uuid(2), 0.4, true, false)));
  sim({"monitor", "set", "2", "0x62", "39"});
  onPause_ = [this](std::chrono::microseconds span) {
    if (span != 40ms) return;
    hardware_->noteBrightnessInput(uuid(2));
    sim({"monitor", "set", "2", "0x62", "40"});
  };
  EXPECT_EQ(outcomeOf(testing::finish(hardware().confirm(uuid(2), true))), levelText(0.4));
}

TEST_F(MonitorAdjustTest, RemoteWriteComparesAndSetsAndAsksTheAdmissionBeforeEveryChange) {
  sim({"monitor", "set", "2", "0x10", "40"});
  const auto displays = MonitorHardware::displays(displays_);
  std::string lower = uuid(2);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  int calls = 0;
  std::optional<int> failOn;
  const MonitorHardware::Admission admission = [&]() -> Expected<void, MonitorError> {
    if (++calls == failOn) return Unexpected{MonitorError(RemoteFailure::busy)};
    return {};
  };
  const auto remoteWrite = [&](const std::string& id, double expected, bool volume = false) {
    calls = 0;
    return testing::finish(hardware().remoteWrite(id, expected, 0.7, volume, displays, admission));
  };

  // Within the tolerance, and found by its lower-case UUID text.
  pauses_.clear();
  EXPECT_EQ(outcomeOf(remoteWrite(lower, 0.4000005)), levelText(0.7));
  EXPECT_EQ(calls, 5);
  // The Set VCP pair, then the read-back 60 ms later.
  std::vector<std::string> tail;
  const auto log = ddcLog();
  for (size_t i = log.size() - 5; i < log.size(); ++i) {
    tail.push_back(log[i]["op"].get<std::string>() + " " + log[i]["bytes"].get<std::string>().substr(0, 2));
  }
  EXPECT_EQ(tail, (std::vector<std::string>{"write 84", "write 84", "write 82", "write 82", "read 6E"}));
  EXPECT_EQ(std::vector(pauses_.end() - 5, pauses_.end()),
            (std::vector<std::chrono::microseconds>{10ms, 10ms, 60ms, 10ms, 50ms}));
  EXPECT_EQ(Testing::burst(hardware()).accepted().count(brightnessKey()), 0u);

  const size_t logged = ddcLog().size();
  EXPECT_EQ(outcomeOf(remoteWrite(uuid(2), 0.701)), kValueChanged);
  EXPECT_EQ(outcomeOf(remoteWrite(uuid(1), 0.8, /*volume=*/true)), kValueChanged);
  EXPECT_EQ(outcomeOf(remoteWrite("00000000-0000-0000-0000-000000000000", 0.7)), kValueChanged);
  failOn = 2;
  EXPECT_EQ(outcomeOf(remoteWrite(uuid(2), 0.7)), "busy");
  EXPECT_EQ(calls, 2);
  failOn = 1;
  EXPECT_EQ(outcomeOf(remoteWrite(uuid(2), 0.7)), "busy");
  EXPECT_TRUE(frames("84", logged).empty());
  EXPECT_EQ(vcp("0x10"), 70);
}

TEST_F(MonitorAdjustTest, CloseRestoresOnlyTablesTheDisplayStillShowsAndEndsEverything) {
  // Displays 3 and 4, without DDC: dimmed through their gamma tables.
  for (int added = 0; added < 2; ++added) sim({"display", "add", "--external", "--ddc", "none"});
  read();
  const MonitorGammaTables original = tables(3);
  for (uint32_t display : {3u, 4u}) ASSERT_TRUE(testing::finish(hardware().write(uuid(display), 0.5, false, false)));
  ASSERT_EQ(tables(3), original.dimmed(0.5));
  sim({"display", "set", "3", "asleep", "on"});
  sim({"gamma", "set", "4", "--gain", "0.8"});
  const MonitorGammaTables otherProgram = tables(4);

  QCoro::waitFor(hardware().close());
  EXPECT_EQ(tables(3), original);
  EXPECT_EQ(tables(4), otherProgram);
  EXPECT_TRUE(Testing::dimming(hardware()).empty());
  EXPECT_TRUE(Testing::endpoints(hardware()).empty());

  EXPECT_EQ(outcomeOf(testing::finish(hardware().write(uuid(2), 0.5, false, false))),
            "디스플레이 연결이 변경되었습니다. 다시 열어 주세요.");
  EXPECT_EQ(outcomeOf(adjust(2, {MonitorAdjustment::delta(0.1)})), kDisplayChanged);
  EXPECT_TRUE(testing::finish(hardware().read(MonitorHardware::displays(displays_)))->empty());
  EXPECT_EQ(outcomeOf(testing::finish(hardware().confirm(uuid(2), false))), "cancelled");
  const auto volume = testing::finish(hardware().confirm(uuid(2), true));
  ASSERT_FALSE(volume);
  ASSERT_TRUE(volume.error().failure());
  EXPECT_EQ(volume.error().failure()->message, kReadBackFailed);
  EXPECT_EQ(volume.error().failure()->attempts, 3);

  sim({"gamma", "set", "3", "--gain", "0.5"});
  const MonitorGammaTables later = tables(3);
  QCoro::waitFor(hardware().close());  // harmless, and writes nothing
  EXPECT_EQ(tables(3), later);
}

TEST(MonitorCloseDuringRampTest, RunningRampStopsWithinOnePauseAndLeavesNoCarry) {
  const auto app = testing::applicationForTest();
  const std::string monitor = "6A0F14D2-8C11-4E0B-9D35-1F2A3B4C5D6E";
  testing::MonitorHardwareRig rig;
  rig.displays.add(2, monitor, false);
  rig.services.plug(0x1002, monitor, platform::sim::makeEdid({4268, 41137, 7, 597, 336, 2560, 1440, 60, "X"}),
                    testing::ddcWithBrightness(0, 100));
  std::binary_semaphore reached(0);
  std::binary_semaphore resume(0);
  std::atomic<bool> armed = false;
  std::atomic<int> pausesAfterClose = -1;
  auto facilities = rig.facilities();
  facilities.sleep = [&](std::chrono::microseconds span) {
    rig.clock.advance(span);
    if (pausesAfterClose >= 0) ++pausesAfterClose;
    // Held inside the pause that follows the first value the ramp sent.
    if (armed && rig.services.writes >= 4) {
      armed = false;
      reached.release();
      resume.acquire();
    }
  };
  MonitorHardware hardware(false, facilities);
  (void)testing::finish(hardware.read({{2, monitor, "", false}}));
  rig.services.writes = 0;
  armed = true;

  auto adjusting = hardware.adjust(monitor, {MonitorAdjustment::delta(1)}, false, false);
  reached.acquire();
  auto closing = hardware.close();
  const int writesAtClose = rig.services.writes;
  pausesAfterClose = 0;
  resume.release();

  const auto result = testing::finish(std::move(adjusting));
  QCoro::waitFor(std::move(closing));
  ASSERT_TRUE(result);
  EXPECT_LT(*result, 1);
  EXPECT_EQ(rig.services.writes, writesAtClose);
  EXPECT_EQ(pausesAfterClose, 0);
  EXPECT_TRUE(Testing::carry(hardware).pending().empty());
}

}  // namespace
}  // namespace tw
