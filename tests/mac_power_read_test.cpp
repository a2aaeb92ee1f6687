// The Mac power read against the simulated Mac: the screen-saver preferences
// in their three scopes, `sysadminctl` and `pmset` played by tarnwick-sim, and
// the key bag of power.json. Both tools' output is also read by the power
// contract's own parsers for every state and fault, so that the stand-in
// cannot drift from the format the helper reads.

#include <gtest/gtest.h>

#include "contracts/mac_power_contract.hpp"
#include "helper/core/machine_identity.hpp"
#include "helper/core/request_dispatcher.hpp"
#include "helper/native/mac_power_control.hpp"
#include "links/process_runner.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/security/sim_key_bag.hpp"
#include "platform/sim/services/sim_host.hpp"
#include "platform/sim/services/sim_preferences.hpp"
#include "platform/sim/state/transaction.hpp"
#include "tests/hanging_tool_clock.hpp"
#include "tests/simulated_mac.hpp"

namespace tw {
namespace {

class MacPowerReadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mac_.initialized()); }

  void sim(std::vector<std::string> words) {
    words.insert(words.end(), {"--home", mac_.home(), "--quiet"});
    const auto result = platform::sim::runCommand(words);
    ASSERT_EQ(result.exit, 0) << result.err;
  }
  void force(const std::string& key, const json::Json& typed) {
    ASSERT_TRUE(platform::sim::setSimPreference(home_, "managed", "com.apple.screensaver", key, typed));
  }
  MacPowerTimer lockStatus() {
    const auto run = runProcess(platform::tool("/usr/sbin/sysadminctl").value(), {"-screenLock", "status"},
                                std::nullopt, 4);
    EXPECT_TRUE(run);
    if (!run) return {};
    return MacPowerContract::parseLock(run->output + run->error, run->status);
  }
  std::vector<MacPowerSource> sources() {
    const auto output = checkedProcess(platform::tool("/usr/bin/pmset").value(), {"-g", "custom"}, std::nullopt, 4);
    EXPECT_TRUE(output);
    return output ? MacPowerContract::parseSources(*output) : std::vector<MacPowerSource>{};
  }
  MacPowerSnapshot read(const platform::Clock& clock = platform::Clock::system()) {
    return MacPowerControl::read("MACHINE-1", {clock, keyBag_, host_});
  }

  testing::SimulatedMac mac_;
  testing::ScopedHome scoped_{mac_.home()};
  platform::sim::SimHome home_{mac_.home()};
  platform::sim::SimKeyBag keyBag_{home_};
  platform::sim::SimHost host_{home_};
};

TEST_F(MacPowerReadTest, ReadsEverySourceOfADefaultMac) {
  sim({"power", "screensaver", "0"});
  sim({"fault", "add", "program:sysadminctl", "--stderr",
       "2025-01-31 09:30:00.000 sysadminctl[123:456] screenLock delay is 300 seconds\n"});
  const auto snapshot = read();
  EXPECT_EQ(snapshot.screenSaver, (MacPowerTimer{std::nullopt, true, false}));
  EXPECT_EQ(snapshot.lockDelay, (MacPowerTimer{300, true, false}));
  ASSERT_EQ(snapshot.sources.size(), 2u);
  EXPECT_EQ(snapshot.sources[0], (MacPowerSource{"battery", {120, true, false}, 1}));
  EXPECT_EQ(snapshot.sources[1], (MacPowerSource{"ac", {600, true, false}, 0}));
  EXPECT_EQ(snapshot.machineID, "MACHINE-1");
  EXPECT_EQ(snapshot.mirroringAutomaticAuthentication, true);
  EXPECT_EQ(snapshot.canResolveMirroringLock, true);
}

TEST_F(MacPowerReadTest, PoliciesAndMissingValues) {
  sim({"power", "screensaver", "300"});
  sim({"power", "screensaver", "600", "--forced"});
  force("askForPasswordDelay", {{"int", 5}});
  sim({"power", "source", "battery", "absent"});
  auto snapshot = read();
  EXPECT_EQ(snapshot.screenSaver, (MacPowerTimer{600, true, true}));
  EXPECT_TRUE(snapshot.lockDelay.managed);
  ASSERT_EQ(snapshot.sources.size(), 1u);
  EXPECT_EQ(snapshot.sources[0].id, "ac");

  sim({"power", "screensaver", "none", "--forced"});
  sim({"power", "screensaver", "none"});
  sim({"fault", "add", "program:pmset", "--exit", "1", "--stderr", "pmset: sim failure\n"});
  sim({"power", "keybag", "onenessAutomaticMode", "none"});
  snapshot = read();
  EXPECT_EQ(snapshot.screenSaver, (MacPowerTimer{std::nullopt, false, false}));
  EXPECT_TRUE(snapshot.sources.empty());
  EXPECT_EQ(snapshot.mirroringAutomaticAuthentication, false);

  sim({"mac", "set", "framework", "appleKeyStore", "false"});
  EXPECT_FALSE(read().mirroringAutomaticAuthentication);
}

TEST_F(MacPowerReadTest, AHangingSysadminctlEndsWithTheClock) {
  sim({"fault", "add", "program:sysadminctl", "--hang"});
  // Past the limit once sysadminctl hangs; pmset, which runs after it, keeps
  // its whole limit.
  testing::HangingToolClock clock("sysadminctl", std::chrono::seconds(60));
  const auto snapshot = read(clock);
  EXPECT_EQ(clock.moves(), 1);
  EXPECT_EQ(snapshot.lockDelay, (MacPowerTimer{std::nullopt, false, false}));
  EXPECT_EQ(snapshot.sources.size(), 2u);
}

TEST_F(MacPowerReadTest, DispatcherAnswersWithTheMachineIdentity) {
  RPCRequest request;
  request.operation = std::string(MacPowerContract::read);
  const auto reply = RequestDispatcher::handleUnlocked(request, std::nullopt);
  ASSERT_TRUE(reply);
  ASSERT_TRUE(reply->macPower);
  EXPECT_EQ(reply->macPower->machineID, machineIdentity());
  EXPECT_EQ(reply->macPower->lockDelay.seconds, 300);
}

TEST_F(MacPowerReadTest, SysadminctlStatesAndFaultsParseAsTheContractReadsThem) {
  struct Case {
    std::vector<std::string> change;
    MacPowerTimer expected;
  };
  const MacPowerTimer unavailable{std::nullopt, false, false};
  const Case cases[] = {
      {{"power", "lock-delay", "300"}, {300, true, false}},
      {{"power", "lock-delay", "immediate"}, {0, true, false}},
      {{"power", "lock-delay", "off"}, {std::nullopt, true, false}},
      {{"fault", "add", "program:sysadminctl", "--count", "1", "--exit", "1", "--stderr", "screenLock is off\n"}, unavailable},
      {{"fault", "add", "program:sysadminctl", "--count", "1", "--stderr", "x screenLock is off\ny screenLock delay is 5 seconds\n"},
       unavailable},
      {{"fault", "add", "program:sysadminctl", "--count", "1", "--stderr", "nothing to say\n"}, unavailable},
      {{"fault", "add", "program:sysadminctl", "--count", "1", "--stderr", "x screenLock delay is 5 seconds \n"}, unavailable},
      {{"fault", "add", "program:sysadminctl", "--count", "1", "--append", "--stderr", "MKBDeviceSetGracePeriod error -17\n"},
       {std::nullopt, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change.back());
    sim(c.change);
    EXPECT_EQ(lockStatus(), c.expected);
  }
}

TEST_F(MacPowerReadTest, PmsetStatesParseAsTheContractReadsThem) {
  auto listed = sources();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], (MacPowerSource{"battery", {120, true, false}, 1}));
  EXPECT_EQ(listed[1], (MacPowerSource{"ac", {600, true, false}, 0}));

  sim({"power", "source", "ups", "present"});
  sim({"power", "set", "ups", "displaysleep", "0"});
  sim({"power", "source", "battery", "absent"});
  listed = sources();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, "ac");
  EXPECT_EQ(listed[1], (MacPowerSource{"ups", {std::nullopt, true, false}, std::nullopt}));

  sim({"fault", "add", "program:pmset", "--stdout", "Sleep Power:\n displaysleep 5\nAC Power:\n sleep 3\n"});
  listed = sources();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], (MacPowerSource{"ac", {std::nullopt, false, false}, 3}));
}

}  // namespace
}  // namespace tw
