#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/runtime/clock/unix_seconds.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"
#include "platform/sim/displays/sim_panels.hpp"
#include "platform/sim/displays/sim_virtual_displays.hpp"
#include "platform/sim/security/sim_console.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "platform/sim/state/sim_clock.hpp"
#include "platform/sim/state/state_file.hpp"
#include "remote/agent/physical_panel_line.hpp"
#include "remote/agent/remote_agent_mode_recovery.hpp"
#include "remote/agent/remote_work_display_local_profile.hpp"
#include "remote/agent/testing_agent_mode_caller.hpp"
#include "remote/agent/testing_physical_panel_desk.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/permits/remote_local_consent.hpp"
#include "remote/permits/remote_native_console.hpp"
#include "remote/permits/remote_native_permit.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/relay/testing_remote_deployment.hpp"
#include "tests/signed_panel_owner.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;
using Recovery = RemoteAgentModeRecovery;

// The desk of two enrolled monitors, each slept to standby, and the saved
// work display profile of the display the Mac makes, in the remote state
// directory of a signed fixture background agent bound to the profile's
// host, with forwarding allowed: agent mode is eligible.
class AgentModeProcesses : public SignedPanelOwnerTest {
 protected:
  void SetUp() override {
    SignedPanelOwnerTest::SetUp();
    ASSERT_EQ(command({"permissions", "set", kOwnerBundleID, "listen", "granted"}).exit, 0);
    platform::sim::SimVirtualDisplays virtualDisplays{platform::sim::SimHome(home())};
    work_ = agentWorkDisplayUUID(virtualDisplays, displays_);
    ASSERT_FALSE(work_.empty());

    startOwner("tw_agent_owner");
    writeProfiles();
    allowForwarding(tag_);
    ASSERT_EQ(owner_->ask("bind " + std::string(43, 'h')), "bound");
    ASSERT_EQ(owner_->ask("eligibility"), "true");
  }

  void writeProfiles() const {
    writeState(std::string(RemoteWorkDisplayLocalProfile::fileName),
               RemoteWorkDisplayLocalProfile{kAgentWorkIdentity, 1920, 1080, work_}.toJson().dump());
    auto panels = profile();
    panels.workDisplayUUID = work_;
    panels.panels = {{kPanelA, PhysicalPanelPower::standby}, {kPanelB, PhysicalPanelPower::standby}};
    writeProfile(panels);
  }

  int64_t now() const { return platform::unixSeconds(platform::sim::SimClock(platform::sim::SimHome(home()))); }
  json::Json power(const std::string& uuid) const {
    return platform::sim::panelOf(platform::sim::SimHome(home()), uuid)["ddc"]["vcp"]["0xD6"][0];
  }
  json::Json state(const std::string& file) const {
    auto read = platform::sim::readStateFile(platform::sim::SimHome(home()).path(file));
    return read ? *read : json::Json::object();
  }
  // Whether the owner has an input tap installed.
  bool ownerTaps() const {
    for (const auto& tap : state("input.json").value("taps", json::Json::array())) {
      if (tap.value("pid", 0) == owner_->pid()) return true;
    }
    return false;
  }
  // Whether a virtual display is made, shown or not.
  bool virtualDisplayMade() const {
    for (const auto& display : state("displays.json").value("displays", json::Json::array())) {
      if (display.value("virtual", json::Json()).is_object()) return true;
    }
    return false;
  }
  std::string markerBytes() const {
    std::ifstream in(directory_ / Recovery::fileName, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  Recovery marker() const { return Recovery::read(directory_ / Recovery::fileName); }
  std::pair<std::string, std::string> permits() const {
    std::istringstream words(owner_->ask("permits"));
    std::pair<std::string, std::string> both;
    words >> both.first >> both.second;
    return both;
  }
  fs::path leaseFile(const std::string& id) const { return directory_ / RemoteNativePermit::leasesFolder / id; }

  // The owner's start for `seconds` with a context ending `ahead` seconds
  // from now, run to its end.
  json::Json startActive(int64_t seconds = 300, int64_t ahead = 600) const {
    EXPECT_EQ(owner_->ask("start " + tag_ + " " + std::to_string(seconds) + " " + std::to_string(ahead)),
              "starting");
    const auto result = owner_->ask("result");
    auto parsed = json::parse(result);
    EXPECT_TRUE(parsed && parsed->value("state", "") == "active") << result;
    return parsed ? *parsed : json::Json();
  }

  // What must hold once a session ended cleanly: the tap gone, both panels
  // awake, the work display gone, the marker clear and the second permit
  // released; agent mode may start again.
  void expectEndedCleanly(const std::string& name) const {
    EXPECT_FALSE(ownerTaps()) << name;
    EXPECT_EQ(power(kPanelA), 1) << name;
    EXPECT_EQ(power(kPanelB), 1) << name;
    EXPECT_FALSE(virtualDisplayMade()) << name;
    EXPECT_EQ(marker().state, Recovery::clear) << name;
    const auto [first, second] = permits();
    EXPECT_EQ(owner_->ask("released"), second) << name;
    EXPECT_FALSE(fs::exists(leaseFile(second))) << name;
    EXPECT_EQ(owner_->ask("eligibility"), "true") << name;
  }

  ScopedRemoteDeployment deployment_{std::string("https://relay.example")};
  std::string tag_ = RemoteBytes::id(std::vector<uint8_t>{1, 2, 3});
  std::string work_;
};

TEST_F(AgentModeProcesses, AStartSleepsBothPanelsAndPhysicalInputWakesThemBeforeTheWorkDisplayGoes) {
  const int64_t before = now();
  // The state is read right after the start has begun, with no turn of the
  // owner's loop between.
  EXPECT_EQ(owner_->askAll({"start " + tag_ + " 300 60", "state"}),
            (std::vector<std::string>{"starting", "inactive"}));
  const auto result = json::parse(owner_->ask("result"));
  ASSERT_TRUE(result);
  const int64_t after = now();
  EXPECT_EQ(result->value("state", ""), "active") << result->dump();
  EXPECT_EQ(result->value("workDisplayUUID", ""), work_);
  EXPECT_EQ((*result)["recoveryFailures"], json::Json::array());
  const int64_t expires = result->value("expiresAt", int64_t{0});
  EXPECT_GE(expires, before + 60) << "the context's end, not the 300 s lease";
  EXPECT_LE(expires, after + 60);
  const auto request = json::decode<PhysicalPanelRequest>(owner_->ask("request"));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->expiresAt, static_cast<double>(expires)) << "the worker's lease ends with it";

  EXPECT_EQ(owner_->ask("state"), "active");
  EXPECT_EQ(power(kPanelA), 2);
  EXPECT_EQ(power(kPanelB), 2);
  EXPECT_NE(numberOf(work_), 0u) << "the work display is listed";
  const auto worker = std::stoi(owner_->ask("worker"));
  bool held = false;
  const auto assertions = state("power.json").value("assertions", json::Json::array());
  for (const auto& assertion : assertions) {
    held = held || (assertion.value("type", "") == "PreventUserIdleSystemSleep" && assertion.value("pid", 0) == worker);
  }
  EXPECT_TRUE(held) << "the worker holds the idle assertion";
  const auto lease = marker().leaseID;
  ASSERT_TRUE(lease);
  EXPECT_EQ(markerBytes(), std::string(R"({"state":"inProgress","panels":[")") + kPanelA + R"(",")" + kPanelB +
                               R"("],"leaseID":")" + *lease + R"("})");
  EXPECT_TRUE(ownerTaps());
  EXPECT_EQ(owner_->ask("eligibility"), "true");

  ASSERT_EQ(command({"input", "move", "10,10"}).exit, 0);
  EXPECT_EQ(owner_->ask("wait"), "inactive");
  EXPECT_EQ(owner_->ask("state"), "inactive");
  expectEndedCleanly("physical input");
  const auto events = owner_->ask("events");
  EXPECT_NE(events.find("removed wakes=2"), std::string::npos)
      << events << ": both panels were woken before the work display went";
  EXPECT_EQ(events.find("removed wakes=0"), std::string::npos) << events;
}

TEST_F(AgentModeProcesses, PhysicalInputWhileTheWorkDisplayIsMadeRevokesThePermitAndFailsTheStart) {
  // The display shows only after a minute: the start waits for it.
  ASSERT_EQ(command({"display", "virtual-delay", "60000"}).exit, 0);
  ASSERT_EQ(owner_->ask("start " + tag_ + " 300 600"), "starting");
  ASSERT_EQ(owner_->ask("created"), "created");
  const auto [first, second] = permits();
  EXPECT_TRUE(second.empty());
  EXPECT_TRUE(virtualDisplayMade());

  ASSERT_EQ(command({"input", "move", "10,10"}).exit, 0);
  EXPECT_TRUE(owner_->ask("result").starts_with("failed ")) << "the start fails";
  const auto events = owner_->ask("events");
  EXPECT_TRUE(events.starts_with("input lease=0 pending=1"))
      << events << ": the permit's lease file went while the display was still pending";
  EXPECT_EQ(owner_->ask("wait"), "inactive");
  EXPECT_FALSE(fs::exists(leaseFile(first)));
  EXPECT_FALSE(virtualDisplayMade()) << "the display is removed";
  EXPECT_EQ(owner_->ask("launches"), "0") << "no worker is started";
  EXPECT_FALSE(ownerTaps());
  EXPECT_EQ(marker().state, Recovery::clear);
  EXPECT_EQ(owner_->ask("eligibility"), "true");
}

TEST_F(AgentModeProcesses, AWorkerThatCannotBeLaunchedLeavesTheMarkerInProgress) {
  ASSERT_EQ(owner_->ask("unlaunchable"), "set");
  ASSERT_EQ(owner_->ask("start " + tag_ + " 300 600"), "starting");
  EXPECT_TRUE(owner_->ask("result").starts_with("failed ")) << "the start fails";
  EXPECT_EQ(owner_->ask("launches"), "1");
  const auto written = marker();
  EXPECT_EQ(written.state, Recovery::inProgress);
  EXPECT_EQ(written.panels, (std::vector<std::string>{kPanelA, kPanelB}));
  EXPECT_TRUE(written.leaseID) << "this start's lease";
  EXPECT_EQ(owner_->ask("eligibility"), "false") << "until the marker is rewritten";
  EXPECT_FALSE(virtualDisplayMade());
  EXPECT_FALSE(ownerTaps());
  const auto [first, second] = permits();
  EXPECT_EQ(owner_->ask("released"), second);
  EXPECT_FALSE(fs::exists(leaseFile(second)));
  EXPECT_EQ(power(kPanelA), 1);
  EXPECT_EQ(power(kPanelB), 1);
}

// Each change that lapses the session ends it through the session monitor
// (the worker and the work display may notice some of them too); the Mac's
// clock runs on here, so the bound of one pass is held in the controller's
// own tests, with a clock that moves only when told.
TEST_F(AgentModeProcesses, EveryLapseOfTheSessionEndsItAndWakesThePanels) {
  const char* const plugged = "E5555555-5555-4555-8555-555555555555";
  // The Mac's clock runs on with real time while the start brings up its
  // processes; a context much shorter than this lapses under load before the
  // session is active.
  constexpr int64_t kShortContext = realTimeLimit(30'000) / 1000;
  const std::string pastShortContext = std::to_string(kShortContext) + "s";
  const struct {
    const char* name;
    int64_t ahead;
    std::function<void()> change;
  } rows[] = {
      {"a monitor plugged in", 600, [&] { addMonitor(plugged, 5555); }},
      {"the lease end", kShortContext,
       [&] { ASSERT_EQ(command({"clock", "advance", pastShortContext}).exit, 0); }},
      {"a lapsed context", 600, [&] { ASSERT_EQ(owner_->ask("revoke"), "revoked"); }},
      {"the console changed", 600, [&] { ASSERT_EQ(command({"console", "lock"}).exit, 0); }},
  };
  for (const auto& row : rows) {
    startActive(300, row.ahead);
    ASSERT_EQ(owner_->ask("state"), "active") << row.name;
    ASSERT_EQ(power(kPanelA), 2) << row.name;
    row.change();
    EXPECT_EQ(owner_->ask("wait"), "inactive") << row.name;
    if (const auto added = numberOf(plugged)) {
      ASSERT_EQ(command({"display", "remove", std::to_string(added)}).exit, 0);
    }
    expectEndedCleanly(row.name);
  }
}

}  // namespace
}  // namespace tw::testing
