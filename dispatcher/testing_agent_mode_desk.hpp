#pragma once

// Agent mode through the dispatcher for one test: the control directory
// where the application keeps it, below the desk store, and an enrolled simulated desk
// of two external monitors and no built-in display, both agent mode
// profiles written for the work display this Mac makes, listen access for
// the agent, forwarding allowed under an authority tag the permit checks
// accept, and a shared grant that carries the work identity registered on
// this desk. The helper reports the two monitors as this Mac's displays. A
// worker stand-in (a shell) takes the place of the panel worker: the panels
// go to standby as it starts, and when its input closes it wakes them
// through the simulated Mac and answers "ended".

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dispatcher/agent_mode_registration.hpp"
#include "dispatcher/testing_publication.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "platform/sim/displays/sim_displays.hpp"
#include "platform/sim/displays/sim_panels.hpp"
#include "platform/sim/displays/sim_virtual_displays.hpp"
#include "platform/sim/input/sim_event_taps.hpp"
#include "platform/sim/security/sim_permissions.hpp"
#include "platform/sim/services/sim_host.hpp"
#include "remote/agent/physical_panel_qualification.hpp"
#include "remote/agent/physical_panel_session.hpp"
#include "remote/agent/remote_agent_mode_recovery.hpp"
#include "remote/agent/remote_physical_input_stop.hpp"
#include "remote/agent/remote_work_display_local_profile.hpp"
#include "remote/agent/testing_agent_mode_caller.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/relay/testing_remote_deployment.hpp"

namespace tw::testing {

class AgentModeDeskTest : public PublicationTest {
 protected:
  using PanelSession = RemoteAgentModeController::PanelSession;
  static constexpr const char* kAgentBundle = "com.vesk.Quorvane.background";
  static constexpr const char* kLeftPanel = "A1111111-1111-4111-8111-111111111111";
  static constexpr const char* kRightPanel = "B2222222-2222-4222-8222-222222222222";

  void SetUp() override {
    PublicationTest::SetUp();
    // A permit's profile guard proves the desk store two levels above the
    // control directory, where the application keeps it; a control directory
    // elsewhere fails every guarded permit with conflict.
    directory_ = std::filesystem::path(storage_) / "remote-host" / "com.vesk.Quorvane";
    ASSERT_TRUE(platform::makePrivateDirectory(directory_.parent_path().string()));
    ASSERT_TRUE(platform::makePrivateDirectory(directory_.string()));
    auto consent = RemoteLocalConsent::start(directory_.string(), [this] { return console(); });
    ASSERT_TRUE(consent) << consent.error();
    (*consent)->finish();
    generation_ = RemoteLocalConsent::generation(directory_.string());
    ASSERT_TRUE(generation_);

    const platform::sim::SimHome mac(home_);
    displays_.emplace(mac);
    host_.emplace(mac);
    permissions_.emplace(mac);
    virtualDisplays_.emplace(mac);
    taps_.emplace(mac);
    ASSERT_EQ(sim({"display", "remove", "1"}), 0);
    ASSERT_EQ(sim({"display", "remove", "2"}), 0);
    ASSERT_EQ(sim({"display", "add", "--external", "--uuid", kLeftPanel, "--serial", "1111"}), 0);
    ASSERT_EQ(sim({"display", "add", "--external", "--uuid", kRightPanel, "--serial", "2222"}), 0);
    ASSERT_EQ(sim({"permissions", "set", kAgentBundle, "listen", "granted"}), 0);
    authority_ = RemoteBytes::id(std::vector<uint8_t>{1, 8, 1});
    ASSERT_TRUE(RemoteAuthority::write(*authority_, directory_.string()));

    // The helper and the owner see the two monitors as this Mac's displays.
    local_.clear();
    for (const char* uuid : {kLeftPanel, kRightPanel}) {
      Screen screen = makeScreen(kDevice, uuid, Frame{double(local_.size()) * 1920, 0, 1920, 1080});
      screen.connected = true;
      screen.number = numberOf(uuid);
      screen.rotationDegrees = 0;
      local_.push_back(std::move(screen));
    }
    model_->screens = local_;

    work_ = agentWorkDisplayUUID(*virtualDisplays_, *displays_);
    ASSERT_FALSE(work_.empty());
    writeProfile(directory_ / RemoteWorkDisplayLocalProfile::fileName,
                 RemoteWorkDisplayLocalProfile{kAgentWorkIdentity, 1920, 1080, work_}.toJson().dump());
    RemotePhysicalPanelProvider::LocalProfile panels;
    panels.revision = "D4444444-4444-4444-8444-444444444444";
    panels.enabled = true;
    panels.userID = console().userID;
    panels.workDisplayUUID = work_;
    panels.panels = {{kLeftPanel, PhysicalPanelPower::standby}, {kRightPanel, PhysicalPanelPower::standby}};
    panels.hostID = kHostID;
    panels.machineID = host_->platformUUID();
    panels.osBuild = host_->osBuild();
    panels.panelIdentities = std::map<std::string, std::string>{
        {kLeftPanel, RemotePhysicalPanelProvider::identity(numberOf(kLeftPanel), *displays_)},
        {kRightPanel, RemotePhysicalPanelProvider::identity(numberOf(kRightPanel), *displays_)}};
    writeProfile(directory_ / RemotePhysicalPanelProvider::localProfileFileName, panels.toJson().dump());
  }

  void TearDown() override {
    // The session's worker and work display go before the Mac does.
    if (desk_) {
      auto closing = start([](Dispatcher* closed) -> QCoro::Task<bool> {
        co_await closed->close();
        co_return true;
      }(desk_.get()));
      EXPECT_TRUE(spinUntil([&] { return closing->has_value(); }, 30'000));
      desk_.reset();
    }
    PublicationTest::TearDown();
  }

  uint32_t numberOf(const std::string& uuid) const {
    for (const uint32_t number : displays_->online().numbers) {
      if (displays_->facts(number)->uuid == uuid) return number;
    }
    return 0;
  }

  Dispatcher::Environment deskEnvironment() {
    Dispatcher::Environment made = environment();
    RemoteAgentModeController::Environment& agent = *made.agent;
    agent.panels.displays = &*displays_;
    agent.panels.host = &*host_;
    agent.permissions = &*permissions_;
    agent.bundleID = kAgentBundle;
    agent.virtualDisplays = &*virtualDisplays_;
    agent.panelStart = [this](PhysicalPanelRequest request) { return standIn(std::move(request)); };
    agent.inputStop = [this](std::function<void()> stop) {
      return RemotePhysicalInputStop::make(std::move(stop), {*taps_, *permissions_, kAgentBundle});
    };
    return made;
  }

  // The dispatcher of this desk, bound to the profile's host, its gate
  // answering `allowed_` when asked; kept in `desk_`.
  Dispatcher& desk() {
    desk_ = std::make_unique<Dispatcher>(
        QPointer<QuorvaneModel>(model_.get()), [this] { return allowed_; },
        [this](const RemoteExecutionContext&) { return authority_; },
        [] { return std::optional<ControlStatusMenu>(); }, std::nullopt, settings_, deskEnvironment());
    desk_->agent().bindHost(kHostID);
    return *desk_;
  }

  // The work identity this desk registers, as the admission reads it.
  ControlWorkPublicationIdentity deskIdentity() {
    const auto registration = agentModeRegistration(*deskEnvironment().agent);
    auto identity = ControlWorkPublicationRegistration::read(std::string(kHostID), console(),
                                                             {kLeftPanel, kRightPanel}, registration);
    EXPECT_TRUE(identity) << identity.error();
    return identity ? *identity : ControlWorkPublicationIdentity{};
  }
  RemoteExecutionContext agentContext() {
    ControlSharedGrant shared = grant();
    shared.workIdentity = deskIdentity();
    return grantedContext(shared);
  }

  Result execute(const RemoteCommand& command, const RemoteExecutionContext& context) {
    Dispatcher& running = desk_ ? *desk_ : desk();
    return finished(running.execute(command, context));
  }
  static RemoteCommand enable(RemoteJSON::Value seconds) {
    return approval("setAgentMode", {{"enabled", true}, {"leaseSeconds", std::move(seconds)}});
  }

  // The power mode the monitor reports (1 on, 2 standby).
  int power(const std::string& uuid) const {
    return platform::sim::panelOf(platform::sim::SimHome(home_), uuid)["ddc"]["vcp"]["0xD6"][0];
  }
  bool workDisplayListed() const { return numberOf(work_) != 0; }
  bool leaseFolderMade() const { return std::filesystem::exists(directory_ / RemoteNativePermit::leasesFolder); }
  RemoteAgentModeRecovery marker() const {
    return RemoteAgentModeRecovery::read(directory_ / RemoteAgentModeRecovery::fileName);
  }

  // The permit the start forwarded to the worker: the one bound to the
  // work display it made.
  std::string forwardedPermit() const {
    if (requests_.empty() || !requests_.back().forwardAuthorization) return {};
    const auto parsed = json::parse(requests_.back().forwardAuthorization->permit);
    return parsed ? RemoteNativePermit::fromJson(*parsed).id : std::string();
  }

  QCoro::Task<Expected<PanelSession, PhysicalPanelError>> standIn(PhysicalPanelRequest request) {
    requests_.push_back(request);
    leasesAtLaunch_ = leaseFiles();
    if (!workerStarts_) co_return Unexpected{PhysicalPanelError(PhysicalPanelFailure::cancelled())};
    std::string wake;
    const std::string program = (buildDirectory() / "tarnwick-sim").string();
    for (const auto& panel : request.panels) {
      EXPECT_EQ(sim({"monitor", "power", panel.uuid, "standby"}), 0);
      wake += "'" + program + "' monitor power " + panel.uuid + " on --home '" + home_ + "' --quiet; ";
    }
    PhysicalPanelResult initial{workerAnswer_, {}, {}, std::nullopt};
    for (const auto& panel : request.panels) initial.panels.push_back(panel.uuid);
    PhysicalPanelResult final = initial;
    final.state = "ended";
    const std::string script = "cat >/dev/null; " + wake + "printf '%s\\n' '" + final.toJson().dump() + "'";
    auto input = platform::makePipe();
    auto output = platform::makePipe();
    if (!input || !output) co_return Unexpected{PhysicalPanelError(PhysicalPanelFailure::cancelled())};
    const auto child =
        platform::spawnProgram("/bin/sh", {"-c", script}, std::nullopt, {input->read.get(), output->write.get(), -1});
    if (!child) co_return Unexpected{PhysicalPanelError(PhysicalPanelFailure::cancelled())};
    co_return std::make_shared<RemotePhysicalPanelProvider::Session>(initial, *child, std::move(input->write),
                                                                     std::move(output->read));
  }

  ScopedRemoteDeployment deployment_{std::string("https://relay.example")};
  bool allowed_ = true;
  // Whether the stand-in starts, and its first answer when it does.
  bool workerStarts_ = true;
  std::string workerAnswer_ = "active";
  std::string work_;
  std::vector<PhysicalPanelRequest> requests_;
  std::vector<std::string> leasesAtLaunch_;  // the lease files when the worker was started
  // This Mac as the controller reads it, made once the home exists.
  std::optional<platform::sim::SimDisplays> displays_;
  std::optional<platform::sim::SimHost> host_;
  std::optional<platform::sim::SimPermissions> permissions_;
  std::optional<platform::sim::SimVirtualDisplays> virtualDisplays_;
  std::optional<platform::sim::SimEventTaps> taps_;
  std::unique_ptr<Dispatcher> desk_;
};

}  // namespace tw::testing
