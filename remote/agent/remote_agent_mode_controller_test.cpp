#include "remote/agent/remote_agent_mode_controller.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>

#include "platform/sim/sim_permissions.hpp"
#include "platform/sim/sim_virtual_displays.hpp"
#include "remote/agent/remote_agent_mode_recovery.hpp"
#include "remote/agent/remote_work_display_local_profile.hpp"
#include "remote/agent/remote_work_display_manager.hpp"
#include "remote/agent/testing_physical_panel_desk.hpp"
#include "remote/permits/remote_native_permit.hpp"

namespace tw {

// Reaches the fields that only a start or a close sets.
class RemoteAgentModeControllerPeer {
 public:
  explicit RemoteAgentModeControllerPeer(RemoteAgentModeController& controller) : controller_(controller) {}
  std::optional<std::string>& recoveryMarker() { return controller_.recoveryMarker_; }
  std::optional<RemoteWorkDisplayOwner>& pendingOwner() { return controller_.pendingOwner_; }
  std::optional<RemoteAgentModeController::Active>& active() { return controller_.active_; }
  std::vector<std::string>& recoveryFailures() { return controller_.recoveryFailures_; }
  std::optional<RemoteAgentModeController::PendingPermit>& pendingPermit() { return controller_.pendingPermit_; }

 private:
  RemoteAgentModeController& controller_;
};

namespace {

namespace fs = std::filesystem;
using Controller = RemoteAgentModeController;
using Peer = RemoteAgentModeControllerPeer;
using Recovery = RemoteAgentModeRecovery;

constexpr const char* kAgentBundle = "com.vesk.Quorvane.background";
constexpr const char* kOwnLease = "0B7D3C52-9F1E-4C8A-B6D2-5E4F3A2B1C0D";
constexpr const char* kOtherLease = "7E6D5C4B-3A29-4817-9F0E-1D2C3B4A5968";

// The desk of two enrolled monitors, with both profiles written, listen
// access granted and the virtual display classes whole: a controller bound
// to the profile's host is eligible.
class AgentModeControllerTest : public testing::PhysicalPanelDeskTest {
 protected:
  void SetUp() override {
    PhysicalPanelDeskTest::SetUp();
    ASSERT_EQ(command({"permissions", "set", kAgentBundle, "listen", "granted"}).exit, 0);
    writeProfile(profile());
    writeWorkProfile();
    controller_->bindHost(std::string(43, 'h'));
  }

  void writeWorkProfile(mode_t mode = 0600) const {
    writeState(std::string(RemoteWorkDisplayLocalProfile::fileName),
               RemoteWorkDisplayLocalProfile{"3F2504E0-4F89-41D3-9A0C-0305E82C3301", 1920, 1080, kWork}.toJson().dump());
    fs::permissions(directory_ / RemoteWorkDisplayLocalProfile::fileName, static_cast<fs::perms>(mode));
  }

  Controller::Environment environmentOfController() {
    Controller::Environment value;
    value.panels = environment();
    value.permissions = &permissions_;
    value.bundleID = kAgentBundle;
    value.virtualDisplays = &virtualDisplays_;
    return value;
  }

  fs::path marker() const { return directory_ / Recovery::fileName; }
  std::string markerBytes() const {
    std::ifstream in(marker(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  RemoteWorkDisplayOwner owner() const { return {"peer-A", "agent-1", console_}; }
  std::unique_ptr<Controller> unbound() {
    return std::make_unique<Controller>([this] { return local_; }, environmentOfController());
  }

  bool local_ = true;
  platform::sim::SimPermissions permissions_{platform::sim::SimHome(home())};
  platform::sim::SimVirtualDisplays virtualDisplays_{platform::sim::SimHome(home())};
  std::unique_ptr<Controller> controller_ = unbound();
  Peer peer() { return Peer(*controller_); }
};

TEST_F(AgentModeControllerTest, StartsIdleAndIsActiveOnlyWithASession) {
  EXPECT_EQ(controller_->state(), "inactive");
  peer().pendingOwner() = owner();  // a start in progress
  EXPECT_EQ(controller_->state(), "inactive");
  peer().pendingOwner().reset();
  peer().active() = Controller::Active{};
  EXPECT_EQ(controller_->state(), "active");
}

TEST_F(AgentModeControllerTest, IsEligibleWithEverythingInPlace) {
  EXPECT_TRUE(controller_->eligibility());
  ASSERT_TRUE((Recovery{"clear", {}, std::nullopt}.save(marker())));
  EXPECT_TRUE(controller_->eligibility());
}

// One condition of eligibility broken, per parameter.
class AgentModeIneligible : public AgentModeControllerTest, public ::testing::WithParamInterface<int> {};

constexpr int kIneligibleCases = 17;

TEST_P(AgentModeIneligible, WhenOneConditionIsMissing) {
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"marker required", [&] { ASSERT_TRUE((Recovery{"required", {kPanelA}, std::nullopt}.save(marker()))); }},
      {"marker unknown", [&] { ASSERT_TRUE((Recovery{"unknown", {}, std::nullopt}.save(marker()))); }},
      {"an unreadable marker", [&] { writeState(std::string(Recovery::fileName), "{"); }},
      {"marker in progress under another lease",
       [&] {
         ASSERT_TRUE((Recovery{"inProgress", {kPanelA}, kOtherLease}.save(marker())));
         peer().recoveryMarker() = kOwnLease;
         peer().pendingOwner() = owner();
       }},
      {"marker in progress left by an earlier process",
       [&] { ASSERT_TRUE((Recovery{"inProgress", {kPanelA}, kOtherLease}.save(marker()))); }},
      {"its own lease without a session",
       [&] {
         ASSERT_TRUE((Recovery{"inProgress", {kPanelA}, kOwnLease}.save(marker())));
         peer().recoveryMarker() = kOwnLease;
       }},
      {"a failed wake", [&] { peer().recoveryFailures() = {kPanelA}; }},
      {"another host bound", [&] { controller_->bindHost(std::string(43, 'x')); }},
      {"no host bound", [&] { controller_ = unbound(); }},
      {"listen access denied",
       [&] { ASSERT_EQ(command({"permissions", "set", kAgentBundle, "listen", "denied"}).exit, 0); }},
      {"not local", [&] { local_ = false; }},
      {"no work profile", [&] { fs::remove(directory_ / RemoteWorkDisplayLocalProfile::fileName); }},
      {"a work profile others can read", [&] { writeWorkProfile(0644); }},
      {"no panel profile", [&] { fs::remove(directory_ / RemotePhysicalPanelProvider::localProfileFileName); }},
      {"a panel profile without a host",
       [&] {
         auto changed = profile();
         changed.hostID.reset();
         writeProfile(changed);
       }},
      {"a monitor set that changed", [&] { addMonitor("E5555555-5555-4555-8555-555555555555", 5555); }},
      {"virtual display classes broken",
       [&] {
         ASSERT_EQ(command({"mac", "set", "framework", "virtualDisplay", "classMissing:CGVirtualDisplay"}).exit, 0);
       }},
  };
  static_assert(std::size(cases) == kIneligibleCases);
  const auto& [name, make] = cases[GetParam()];
  ASSERT_TRUE(controller_->eligibility()) << "before: " << name;
  make();
  EXPECT_FALSE(controller_->eligibility()) << name;
}

INSTANTIATE_TEST_SUITE_P(Each, AgentModeIneligible, ::testing::Range(0, kIneligibleCases));

TEST_F(AgentModeControllerTest, ItsOwnSessionStaysEligible) {
  ASSERT_TRUE((Recovery{"inProgress", {kPanelA, kPanelB}, kOwnLease}.save(marker())));
  peer().recoveryMarker() = kOwnLease;
  peer().pendingOwner() = owner();
  EXPECT_TRUE(controller_->eligibility());
  peer().pendingOwner().reset();
  peer().active() = Controller::Active{};
  EXPECT_TRUE(controller_->eligibility());
}

TEST_F(AgentModeControllerTest, TargetsMatchOnlyTheWorkDisplayAndExactlyThePanels) {
  addMonitor(kWork, 3333);
  const uint32_t work = numberOf(kWork);
  EXPECT_TRUE(controller_->allTargetsMatch(profile(), work));
  // The work display itself is not a panel.
  EXPECT_EQ(controller_->allTargetsMatch(profile(), 0).error(), RemoteFailure::conflict);

  auto fewer = profile();
  fewer.panels.pop_back();
  EXPECT_EQ(controller_->allTargetsMatch(fewer, work).error(), RemoteFailure::conflict);
  auto twice = profile();
  twice.panels[1] = twice.panels[0];
  EXPECT_EQ(controller_->allTargetsMatch(twice, work).error(), RemoteFailure::conflict);

  const auto enrolled = profile();  // read before the fault, which the next listing takes
  ASSERT_EQ(command({"fault", "add", "api:displays.online", "--status", "1000", "--count", "1"}).exit, 0);
  EXPECT_EQ(controller_->allTargetsMatch(enrolled, work).error(), RemoteFailure::indeterminate);
  EXPECT_TRUE(controller_->allTargetsMatch(enrolled, work));

  addMonitor("E5555555-5555-4555-8555-555555555555", 5555);
  EXPECT_EQ(controller_->allTargetsMatch(profile(), work).error(), RemoteFailure::conflict);
}

TEST_F(AgentModeControllerTest, ABuiltInOrNamelessDisplayIsUnsupported) {
  addMonitor(kWork, 3333);
  const uint32_t work = numberOf(kWork);
  ASSERT_EQ(command({"display", "add", "--builtin"}).exit, 0);
  EXPECT_EQ(controller_->allTargetsMatch(profile(), work).error(), RemoteFailure::unsupported);
  for (const uint32_t number : displays_.online().numbers) {
    if (displays_.facts(number)->builtIn) {
      ASSERT_EQ(command({"display", "remove", std::to_string(number)}).exit, 0);
    }
  }
  ASSERT_TRUE(controller_->allTargetsMatch(profile(), work));

  ASSERT_EQ(command({"display", "set", std::to_string(numberOf(kPanelB)), "uuid", "none"}).exit, 0);
  EXPECT_EQ(controller_->allTargetsMatch(profile(), work).error(), RemoteFailure::unsupported);
}

TEST_F(AgentModeControllerTest, TheInactiveProjectionHasExactlyItsSevenKeys) {
  const RemoteJSON::Object expected = {{"state", "inactive"},
                                       {"mode", "panelSleep"},
                                       {"consoleUnlocked", true},
                                       {"agentOnlyIsolation", false},
                                       {"workDisplayUUID", nullptr},
                                       {"expiresAt", nullptr},
                                       {"recoveryFailures", RemoteJSON::Value::array()}};
  EXPECT_EQ(controller_->projection(false, std::nullopt, std::nullopt, {}), expected);

  const auto active = controller_->projection(true, std::string(kWork), 1'800'000'120, {kPanelA});
  EXPECT_EQ(active.size(), 7u);
  EXPECT_EQ(active.at("state"), "active");
  EXPECT_EQ(active.at("workDisplayUUID"), kWork);
  EXPECT_EQ(active.at("expiresAt"), 1'800'000'120);
  EXPECT_EQ(active.at("recoveryFailures"), RemoteJSON::Value::array({kPanelA}));

  console_.state = RemoteConsoleScope::State::locked;
  EXPECT_EQ(controller_->projection(false, std::nullopt, std::nullopt, {}).at("consoleUnlocked"), false);
}

TEST_F(AgentModeControllerTest, InvalidatingThePendingPermitRemovesOnlyItsLeaseFile) {
  const fs::path leases = directory_ / RemoteNativePermit::leasesFolder;
  fs::create_directories(leases);
  const std::string id = "5f0c1e2d-3b4a-4c5d-8e6f-7a8b9c0d1e2f";
  std::ofstream(leases / id) << "lease";
  peer().pendingPermit() = Controller::PendingPermit{id, directory_};
  controller_->invalidatePendingPermit();
  EXPECT_FALSE(fs::exists(leases / id));
  EXPECT_FALSE(peer().pendingPermit());

  // A missing file is fine; nothing pending does nothing.
  peer().pendingPermit() = Controller::PendingPermit{id, directory_};
  controller_->invalidatePendingPermit();
  EXPECT_FALSE(peer().pendingPermit());
  controller_->invalidatePendingPermit();

  // Only a canonical lower-case UUID names a lease file.
  for (const std::string text : {"5F0C1E2D-3B4A-4C5D-8E6F-7A8B9C0D1E2F", "../lease"}) {
    const fs::path named = (leases / text).lexically_normal();
    std::ofstream(named) << "kept";
    peer().pendingPermit() = Controller::PendingPermit{text, directory_};
    controller_->invalidatePendingPermit();
    EXPECT_TRUE(fs::exists(named)) << text;
    EXPECT_FALSE(peer().pendingPermit());
  }
}

TEST_F(AgentModeControllerTest, ClearsOnlyTheMarkerItWroteAndForgetsItsLease) {
  const std::pair<Recovery, bool> cases[] = {
      {{"inProgress", {kPanelA, kPanelB}, kOwnLease}, true},
      {{"inProgress", {kPanelA}, kOtherLease}, false},
      {{"required", {kPanelA}, std::nullopt}, false},
      {{"unknown", {}, std::nullopt}, false},
  };
  for (const auto& [written, cleared] : cases) {
    ASSERT_TRUE(written.save(marker()));
    const std::string before = markerBytes();
    peer().recoveryMarker() = kOwnLease;
    controller_->clearRecoveryMarker();
    EXPECT_EQ(markerBytes(), cleared ? R"({"state":"clear","panels":[]})" : before) << written.state;
    EXPECT_FALSE(peer().recoveryMarker()) << written.state;
  }
  // Without a lease of its own it reads and writes nothing.
  ASSERT_TRUE((Recovery{"inProgress", {kPanelA}, kOwnLease}.save(marker())));
  const std::string before = markerBytes();
  controller_->clearRecoveryMarker();
  EXPECT_EQ(markerBytes(), before);
}

TEST_F(AgentModeControllerTest, MakesOneManagerWhoseConsentNeedsBothProfiles) {
  const auto manager = controller_->manager();
  ASSERT_TRUE(manager);
  EXPECT_EQ(controller_->manager(), manager);
  EXPECT_TRUE(manager->eligibility().available) << manager->eligibility().reason;

  fs::remove(directory_ / RemotePhysicalPanelProvider::localProfileFileName);
  EXPECT_EQ(manager->eligibility().reason, "localWorkDisplayConsentRequired");
  writeProfile(profile());
  fs::remove(directory_ / RemoteWorkDisplayLocalProfile::fileName);
  EXPECT_EQ(manager->eligibility().reason, "localWorkDisplayConsentRequired");
}

TEST_F(AgentModeControllerTest, TheRegistrationReadsBothProfilesOfTheStateDirectory) {
  const auto registration = controller_->registrationEnvironment();
  EXPECT_EQ(registration.directory, directory_);
  const auto work = registration.readWorkProfile(registration.directory);
  ASSERT_TRUE(work) << work.error();
  EXPECT_EQ(work->displayUUID, kWork);
  // The panel reader checks the profile against this process's own Mac,
  // where it was not made: it reads as no approved work display.
  EXPECT_EQ(registration.readPanelProfile(registration.directory).error(), RemoteFailure::unsupported);
}

}  // namespace
}  // namespace tw
