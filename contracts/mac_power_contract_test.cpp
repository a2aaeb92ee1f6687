#include "contracts/mac_power_contract.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tw {
namespace {

using S = MacPowerSetting;
using V = MacPowerValue;

const std::string kPowerConflictCode(MacPowerContract::conflict);
const std::string kPowerUnsupportedTime = "macOS에서 지원하지 않는 시간입니다.";
const std::string kPowerUpdateMessage = "Mac 전원 설정을 사용하려면 앱을 업데이트해 주세요.";

// A Mac with a 5-minute screen saver, an immediate lock and one AC source
// that turns the display off after 10 minutes and never sleeps.
MacPowerSnapshot powerSnapshot() {
  MacPowerSnapshot s;
  s.machineID = "M";
  s.macName = "Mac";
  s.screenSaver = {300, true, false};
  s.lockDelay = {0, true, false};
  s.sources = {{"ac", {600, true, false}, 0}};
  return s;
}

MacPowerChange powerChange(S field, V expected, V desired, std::optional<std::string> source = std::nullopt) {
  return {"M", field, std::move(source), expected, desired};
}

// "" when the change is valid, else the refusal's message.
std::string powerVerdict(const MacPowerChange& c, const MacPowerSnapshot& s = powerSnapshot()) {
  const auto checked = MacPowerContract::validate(c, s);
  return checked ? "" : checked.error().message;
}

TEST(MacPowerContractTest, ValidateAppliesItsRulesInOrder) {
  MacPowerSnapshot at420 = powerSnapshot();
  at420.screenSaver.seconds = 420;
  auto otherMac = powerChange(S::keepWorking, V{60, false}, V{}, "battery");
  otherMac.machineID = "N";
  otherMac.disableMirroringAutomaticAuthentication = true;
  auto displayOffWithMirroring = powerChange(S::displayOff, V{600, {}}, V{300, {}}, "ac");
  displayOffWithMirroring.expectedMirroringAutomaticAuthentication = false;

  struct Case {
    const char* what;
    MacPowerChange change;
    std::string expected;
    MacPowerSnapshot snapshot = powerSnapshot();
  };
  const Case cases[] = {
      {"another Mac, whatever else", otherMac, "Mac 식별 정보가 바뀌었습니다. 다시 불러와 주세요."},
      {"a source the Mac lacks", powerChange(S::displayOff, V{600, {}}, V{300, {}}, "battery"),
       "이 Mac에서 해당 설정을 변경할 수 없습니다."},
      {"no source", powerChange(S::keepWorking, V{{}, true}, V{{}, false}), "이 Mac에서 해당 설정을 변경할 수 없습니다."},
      {"a stale expectation", powerChange(S::screenSaver, V{120, {}}, V{300, {}}), kPowerConflictCode},
      {"an expectation with a flag the value lacks", powerChange(S::screenSaver, V{300, false}, V{600, {}}), kPowerConflictCode},
      {"the same value again", powerChange(S::screenSaver, V{300, {}}, V{300, {}}), ""},
      {"never", powerChange(S::screenSaver, V{300, {}}, V{}), ""},
      {"a screen saver of 420 s", powerChange(S::screenSaver, V{300, {}}, V{420, {}}), kPowerUnsupportedTime},
      {"a screen saver of 5 s", powerChange(S::screenSaver, V{300, {}}, V{5, {}}), kPowerUnsupportedTime},
      {"a timer with a flag", powerChange(S::screenSaver, V{300, {}}, V{300, true}), kPowerUnsupportedTime},
      {"from an unlisted current value", powerChange(S::screenSaver, V{420, {}}, V{600, {}}), "", at420},
      {"a lock delay of 5 s", powerChange(S::lockDelay, V{0, {}}, V{5, {}}), ""},
      {"a lock delay of 420 s", powerChange(S::lockDelay, V{0, {}}, V{420, {}}), kPowerUnsupportedTime},
      {"keep working", powerChange(S::keepWorking, V{{}, true}, V{{}, false}, "ac"), ""},
      {"keep working with seconds", powerChange(S::keepWorking, V{{}, true}, V{60, true}, "ac"),
       "유효하지 않은 잠자기 설정입니다."},
      {"keep working with nothing", powerChange(S::keepWorking, V{{}, true}, V{}, "ac"), "유효하지 않은 잠자기 설정입니다."},
      {"display off with a mirroring field", displayOffWithMirroring, "유효하지 않은 잠금 설정입니다."},
  };
  for (const auto& c : cases) EXPECT_EQ(powerVerdict(c.change, c.snapshot), c.expected) << c.what;
}

TEST(MacPowerContractTest, LockChangesWhileMirroringSignsInAutomatically) {
  MacPowerSnapshot mirroring = powerSnapshot();
  mirroring.mirroringAutomaticAuthentication = true;
  mirroring.canResolveMirroringLock = true;
  const auto lock = [](V desired, std::optional<bool> disable = {}, std::optional<bool> expected = {}) {
    auto c = powerChange(S::lockDelay, V{0, {}}, desired);
    c.disableMirroringAutomaticAuthentication = disable;
    c.expectedMirroringAutomaticAuthentication = expected;
    return c;
  };
  EXPECT_EQ(powerVerdict(lock(V{300, {}}), mirroring), kPowerUpdateMessage);
  EXPECT_EQ(powerVerdict(lock(V{}), mirroring), kPowerUpdateMessage);
  EXPECT_EQ(powerVerdict(lock(V{0, {}}), mirroring), "");
  EXPECT_EQ(powerVerdict(lock(V{300, {}}, true, true), mirroring), "");
  EXPECT_EQ(powerVerdict(lock(V{0, {}}, true, true), mirroring), kPowerConflictCode);
  EXPECT_EQ(powerVerdict(lock(V{300, {}}, true, false), mirroring), kPowerConflictCode);
  EXPECT_EQ(powerVerdict(lock(V{300, {}}, std::nullopt, false), mirroring), kPowerConflictCode);

  MacPowerSnapshot unresolvable = mirroring;
  unresolvable.canResolveMirroringLock = false;
  EXPECT_EQ(powerVerdict(lock(V{0, {}}), unresolvable), "이 Mac에서 해당 설정을 변경할 수 없습니다.");
}

TEST(MacPowerContractTest, ParseLockTakesExactlyOneStatusLine) {
  const MacPowerTimer unavailable{std::nullopt, false, false};
  const std::string prefix = "2024-05-01 10:00:00.123 sysadminctl[812:4411] ";
  struct Case {
    std::string output;
    int32_t status;
    MacPowerTimer expected;
  };
  const Case cases[] = {
      {prefix + "screenLock delay is 300 seconds\n", 0, {300, true, false}},
      {"Password:\n" + prefix + "screenLock delay is immediate\n\n", 0, {0, true, false}},
      {prefix + "screenLock is off\n", 0, {std::nullopt, true, false}},
      {"screenLock delay is +2147483646 seconds", 0, {2147483646, true, false}},
      {prefix + "screenLock delay is 300 seconds\n", 1, unavailable},
      {prefix + "screenLock is off\n" + prefix + "screenLock delay is 300 seconds\n", 0, unavailable},
      {"screenLock delay is 2147483647 seconds\n", 0, unavailable},
      {"screenLock delay is -5 seconds\n", 0, unavailable},
      {"screenLock delay is seconds\n", 0, unavailable},
      {"screenLock delay is 3OO seconds\n", 0, unavailable},
      {"screenLock is off \n", 0, unavailable},
      {"", 0, unavailable},
  };
  for (const auto& c : cases) EXPECT_EQ(MacPowerContract::parseLock(c.output, c.status), c.expected) << c.output;
}

TEST(MacPowerContractTest, ParseSourcesReadsEachKnownSection) {
  using Source = MacPowerSource;
  const auto parse = MacPowerContract::parseSources;
  EXPECT_EQ(parse("Battery Power:\n displaysleep 2\n sleep 1\nAC Power:\n displaysleep 10\n sleep 0\n"),
            (std::vector<Source>{{"battery", {120, true, false}, 1}, {"ac", {600, true, false}, 0}}));
  // Never off, and not reported at all.
  EXPECT_EQ(parse("AC Power:\n\tdisplaysleep 0\nUPS Power:\n sleep 5\n"),
            (std::vector<Source>{{"ac", {std::nullopt, true, false}, std::nullopt},
                                 {"ups", {std::nullopt, false, false}, 5}}));
  // Readings out of range, of unknown keys, before the first header or under
  // an unknown header never reach a source; a line holding "Power" mid-text
  // is no header.
  EXPECT_EQ(
      parse(" sleep 3\nAC Power:\n sleep 600000\n Power Nap 1\n displaysleep 10\n"
            "Sleep Power:\n displaysleep 3\nBattery Power:\n sleep 2\n"),
      (std::vector<Source>{{"ac", {600, true, false}, std::nullopt}, {"battery", {std::nullopt, false, false}, 2}}));
  EXPECT_EQ(parse("AC Power:\n sleep 1\nAC Power:\n sleep 2\n"),
            (std::vector<Source>{{"ac", {std::nullopt, false, false}, 1}, {"ac", {std::nullopt, false, false}, 2}}));
  EXPECT_TRUE(parse("").empty());
}

}  // namespace
}  // namespace tw
