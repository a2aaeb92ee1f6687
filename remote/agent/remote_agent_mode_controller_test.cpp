#include "remote/agent/remote_agent_mode_controller.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "platform/runtime/processes/pipe.hpp"
#include "platform/sim/input/sim_event_taps.hpp"
#include "platform/sim/security/sim_permissions.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "remote/agent/physical_panel_session.hpp"
#include "remote/agent/remote_physical_input_stop.hpp"
#include "remote/control/control_publication_plan.hpp"
#include "remote/native/remote_profile_guard.hpp"
#include "platform/sim/displays/sim_virtual_displays.hpp"
#include "remote/agent/remote_agent_mode_recovery.hpp"
#include "remote/agent/remote_work_display_local_profile.hpp"
#include "remote/agent/remote_work_display_manager.hpp"
#include "remote/agent/testing_agent_mode_caller.hpp"
#include "remote/agent/testing_physical_panel_desk.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/permits/remote_local_consent.hpp"
#include "remote/permits/remote_native_permit.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/relay/testing_remote_deployment.hpp"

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
  bool recovering() const { return controller_.recovering_; }
  // The rollback of a start that got as far as the second permit and the
  // panel worker.
  QCoro::Task<> rollBack(RemoteAgentModeController::PanelSession session, RemoteNativePermit permit,
                         RemoteAgentModeController::ReleasePermit release) {
    RemoteAgentModeController::Made made;
    made.session = std::move(session);
    made.allocatedPermit = std::move(permit);
    controller_.starting_ = true;
    return controller_.rollBack(std::move(made), std::move(release), controller_.generation_);
  }
  bool starting() const { return controller_.starting_; }
  // What the input tap calls for an event of the current session.
  void physicalInput() { RemoteAgentModeController::onPhysicalInput(controller_.lifetime_, controller_.generation_); }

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

namespace tw {
namespace {

using Session = RemotePhysicalPanelProvider::Session;

// A panel worker stand-in: its first result, and the final line (if any)
// already waiting on its output; a worker without a final line has died.
// The process is a child that ends at once, so that nothing is left to reap.
std::shared_ptr<Session> scriptedSession(const PhysicalPanelResult& initial,
                                         const std::optional<PhysicalPanelResult>& final) {
  int output[2];
  int input[2];
  if (::pipe(output) != 0 || ::pipe(input) != 0) return nullptr;
  if (final) {
    const std::string line = final->toJson().dump() + "\n";
    if (::write(output[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) return nullptr;
  }
  ::close(output[1]);
  ::close(input[0]);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  return std::make_shared<Session>(initial, child, platform::UniqueFd(input[1]), platform::UniqueFd(output[0]));
}

// The ending paths, with sessions scripted in place of the panel worker.
class AgentModeEndingTest : public AgentModeControllerTest {
 protected:
  static PhysicalPanelResult panelResult(std::string state, std::vector<std::string> failures = {}) {
    return {std::move(state), {kPanelA, kPanelB}, std::move(failures), std::nullopt};
  }

  // Starts `task` and keeps its result once it ends.
  template <class T>
  static std::shared_ptr<std::optional<T>> launch(QCoro::Task<T> task) {
    auto result = std::make_shared<std::optional<T>>();
    [](QCoro::Task<T> running, std::shared_ptr<std::optional<T>> into) -> QCoro::Task<> {
      into->emplace(co_await running);
    }(std::move(task), result);
    return result;
  }

  // Runs the loop until `done` holds, each pass moving the clock by `step`;
  // the session answers from its own queue, so the loop waits for events.
  // The bound is only a guard against a hang.
  static bool runUntil(const std::function<bool()>& done, platform::ManualClock* clock = nullptr,
                       std::chrono::milliseconds step = std::chrono::milliseconds(0)) {
    QElapsedTimer guard;
    guard.start();
    while (!done() && guard.elapsed() < 60'000) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
      if (clock) clock->advance(step);
    }
    return done();
  }

  template <class T>
  T await(QCoro::Task<T> task) {
    auto result = launch(std::move(task));
    EXPECT_TRUE(runUntil([&result] { return result->has_value(); }));
    return std::move(result->value());
  }

  // A session of owner() running, its marker "inProgress" with the
  // controller's own lease.
  void activate(const std::optional<PhysicalPanelResult>& final) {
    RemoteWorkDisplayTarget target;
    target.sessionID = "0f0e0d0c-0b0a-4908-8706-050403020100";
    target.owner = owner();
    target.observation.displayUUID = kWork;
    Controller::Active running{target, owner(), scriptedSession(panelResult("active"), final), context(), kNow + 60,
                               "permit-2", directory_, [this](const std::string& id) { released_.push_back(id); }};
    ASSERT_TRUE(running.session);
    peer().active() = running;
    ASSERT_TRUE((Recovery{std::string(Recovery::inProgress), {kPanelA, kPanelB}, kOwnLease}.save(marker())));
    peer().recoveryMarker() = kOwnLease;
  }

  // The controller's environment with a tap that counts its installs and
  // refuses them.
  Controller::Environment countingTaps(int& taps) {
    auto environment = environmentOfController();
    environment.inputStop = [&taps](std::function<void()>)
        -> Expected<std::shared_ptr<RemotePhysicalInputStop>, RemoteError> {
      ++taps;
      return Unexpected{RemoteError(RemoteFailure::permissionRequired)};
    };
    return environment;
  }

  RemoteExecutionContext context() const {
    RemoteExecutionContext value;
    value.peer = owner().peer;
    value.authorizationID = owner().sessionID;
    value.scope = owner().scope;
    value.expiresAt = kNow + 600;
    value.stillAuthorized = []() -> QCoro::Task<bool> { co_return true; };
    value.clock = &clock_;
    return value;
  }

  std::unique_ptr<QCoreApplication> app_ = testing::applicationForTest();
  std::vector<std::string> released_;
};

TEST_F(AgentModeEndingTest, ALeaseOutsideOneToThreeHundredSecondsChangesNothing) {
  int taps = 0;
  Controller controller([] { return true; }, countingTaps(taps));
  controller.bindHost(std::string(43, 'h'));
  for (const int64_t seconds : {0, 301}) {
    const auto started = await(controller.start(context(), seconds, RemoteNativePermit{}, directory_, {}, {}, {}));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().failure(), RemoteFailure::unsupported) << seconds;
  }
  EXPECT_EQ(taps, 0);
  EXPECT_FALSE(fs::exists(directory_ / RemoteNativePermit::leasesFolder));
  EXPECT_EQ(Recovery::read(marker()).state, Recovery::clear);
}

TEST_F(AgentModeEndingTest, AStartWhosePlanBindsAnotherWorkDisplayConflictsBeforeAnyDisplay) {
  int taps = 0;
  Controller controller([] { return true; }, countingTaps(taps));
  controller.bindHost(std::string(43, 'h'));
  ASSERT_TRUE(controller.eligibility());
  auto caller = context();
  ControlPublicationPlan plan;
  ControlWorkPublicationBinding binding;
  binding.identity.expectedWorkUUID = "D5555555-5555-4555-8555-555555555555";
  binding.expectedAllocationToken = "6a1f7c2e-1b3d-4e5f-9a8b-7c6d5e4f3a2b";
  plan.work = binding;
  caller.publicationPlan = plan;
  RemoteNativePermit permit;
  permit.publicationPlan = plan;
  permit.profileGuard = RemoteProfileGuard{};
  const auto started = await(controller.start(caller, 300, permit, directory_, {}, {}, {}));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().failure(), RemoteFailure::conflict);
  EXPECT_EQ(taps, 0);
  EXPECT_FALSE(controller.manager()->hasPendingStart());
  EXPECT_FALSE(controller.manager()->activeTarget());
}

TEST_F(AgentModeEndingTest, StopWithNothingRunningAnswersByTheMarker) {
  const auto stopped = await(controller_->stop(context(), {}));
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->at("state"), "inactive");
  EXPECT_EQ(stopped->at("recoveryFailures"), RemoteJSON::Value(std::vector<std::string>{}));

  ASSERT_TRUE((Recovery{std::string(Recovery::required), {kPanelA}, std::nullopt}.save(marker())));
  const auto dark = await(controller_->stop(context(), {}));
  ASSERT_FALSE(dark);
  EXPECT_EQ(dark.error().failure(), RemoteFailure::indeterminate);
}

TEST_F(AgentModeEndingTest, OnlyTheOwnerEndsTheSessionAndACleanWakeClearsTheMarker) {
  activate(panelResult("ended"));
  const auto other = await(controller_->close(std::string("other")));
  EXPECT_EQ(other.at("state"), "inactive");
  EXPECT_EQ(other.at("workDisplayUUID"), RemoteJSON::Value(nullptr));
  EXPECT_TRUE(peer().active());

  auto stranger = context();
  stranger.authorizationID = "agent-2";
  const auto refused = await(controller_->stop(stranger, {}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().failure(), RemoteFailure::forbidden);
  EXPECT_TRUE(peer().active());

  const auto stopped = await(controller_->stop(context(), {}));
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(controller_->state(), "inactive");
  EXPECT_EQ(released_, std::vector<std::string>{"permit-2"});
  EXPECT_EQ(Recovery::read(marker()).state, Recovery::clear);
  EXPECT_FALSE(peer().recoveryMarker());
}

TEST_F(AgentModeEndingTest, PhysicalInputRevokesThePendingPermitAtOnceAndThenCloses) {
  activate(panelResult("ended"));
  const std::string permitID = "5d3c1b2a-6f4e-4a8b-9c7d-0e1f2a3b4c5d";
  fs::create_directories(directory_ / RemoteNativePermit::leasesFolder);
  std::ofstream(directory_ / RemoteNativePermit::leasesFolder / permitID) << "{}";
  peer().pendingPermit() = Controller::PendingPermit{permitID, directory_};

  peer().physicalInput();
  // Before the queued close has run, the permit is already unusable.
  EXPECT_FALSE(fs::exists(directory_ / RemoteNativePermit::leasesFolder / permitID));
  EXPECT_TRUE(peer().active());

  ASSERT_TRUE(runUntil([this] { return !peer().active() && !peer().recovering(); }));
  EXPECT_FALSE(peer().active());
  EXPECT_EQ(released_, std::vector<std::string>{"permit-2"});
  EXPECT_EQ(Recovery::read(marker()).state, Recovery::clear);
  EXPECT_TRUE(controller_->eligibility());
}

TEST_F(AgentModeEndingTest, TheRollbackKeepsWhatTheWorkerSaysOfThePanels) {
  struct Case {
    std::optional<PhysicalPanelResult> final;  // none: the worker died
    std::vector<std::string> failures;
    Recovery marker;
  };
  const Recovery own{std::string(Recovery::inProgress), {kPanelA, kPanelB}, kOwnLease};
  const std::vector<Case> cases = {
      {panelResult("rejected"), {}, Recovery{}},
      {panelResult("failed"), {}, own},
      {panelResult("recoveryUnknown", {kPanelB}), {kPanelB},
       Recovery{std::string(Recovery::unknown), {kPanelB}, std::nullopt}},
      {panelResult("ended", {kPanelA}), {kPanelA}, Recovery{std::string(Recovery::required), {kPanelA}, std::nullopt}},
      {std::nullopt, {kPanelA, kPanelB}, Recovery{std::string(Recovery::unknown), {kPanelA, kPanelB}, std::nullopt}},
  };
  for (size_t index = 0; index < cases.size(); ++index) {
    const Case& row = cases[index];
    auto controller = unbound();
    controller->bindHost(std::string(43, 'h'));
    Peer rows(*controller);
    ASSERT_TRUE(own.save(marker()));
    rows.recoveryMarker() = kOwnLease;
    rows.pendingOwner() = owner();
    RemoteNativePermit second;
    second.id = "5d3c1b2a-6f4e-4a8b-9c7d-0e1f2a3b4c5d";
    std::vector<std::string> released;
    auto session = scriptedSession(panelResult("active"), row.final);
    ASSERT_TRUE(session);
    auto done = launch([](Peer rows, std::shared_ptr<Session> session, RemoteNativePermit second,
                          std::vector<std::string>* released) -> QCoro::Task<bool> {
      co_await rows.rollBack(session, second, [released](const std::string& id) { released->push_back(id); });
      co_return true;
    }(rows, session, second, &released));
    ASSERT_TRUE(runUntil([&done] { return done->has_value(); })) << index;
    EXPECT_EQ(released, std::vector<std::string>{second.id}) << index;
    EXPECT_EQ(rows.recoveryFailures(), row.failures) << index;
    EXPECT_EQ(Recovery::read(marker()), row.marker) << index;
    EXPECT_FALSE(rows.pendingOwner()) << index;
    EXPECT_FALSE(rows.starting()) << index;
    if (!row.failures.empty()) {
      EXPECT_FALSE(controller->eligibility()) << index;
    }
  }
}

TEST_F(AgentModeEndingTest, AnUnknownWakeWithoutFailedPanelsFailsEveryPanel) {
  activate(panelResult("recoveryUnknown"));
  const auto stopped = await(controller_->stop(context(), {}));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().failure(), RemoteFailure::indeterminate);
  const std::vector<std::string> both{kPanelA, kPanelB};
  EXPECT_EQ(peer().recoveryFailures(), both);
  EXPECT_EQ(Recovery::read(marker()), (Recovery{std::string(Recovery::required), both, std::nullopt}));
  EXPECT_FALSE(controller_->eligibility());
}

TEST_F(AgentModeEndingTest, ASecondCloseWaitsAndAnswersWhatTheFirstLeft) {
  activate(panelResult("ended", {kPanelB}));
  auto first = launch(controller_->close(std::nullopt));
  auto second = launch(controller_->close(std::nullopt));
  ASSERT_TRUE(runUntil([&] { return *first && *second; }, &clock_, std::chrono::milliseconds(20)));
  const RemoteJSON::Value failed(std::vector<std::string>{kPanelB});
  EXPECT_EQ((**first).at("recoveryFailures"), failed);
  EXPECT_EQ((**second).at("recoveryFailures"), failed);
  EXPECT_EQ(Recovery::read(marker()), (Recovery{std::string(Recovery::required), {kPanelB}, std::nullopt}));
}

TEST_F(AgentModeEndingTest, CaptureIsAbsentForOrdinaryDisplaysAndExpiredForTheIdleWorkDisplay) {
  const auto ordinary = await(controller_->capture(kPanelA, context(), {}));
  ASSERT_TRUE(ordinary);
  EXPECT_FALSE(*ordinary);
  const auto idle = await(controller_->capture(kWork, context(), {}));
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error().failure(), RemoteFailure::expired);
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

// A panel worker stand-in that keeps its panels until its input ends and
// then answers `final`, as a worker does once its owner cancels.
std::shared_ptr<Session> runningSession(const PhysicalPanelResult& initial, const PhysicalPanelResult& final) {
  auto input = platform::makePipe();
  auto output = platform::makePipe();
  if (!input || !output) return nullptr;
  const std::string script = "cat >/dev/null; printf '%s\\n' '" + final.toJson().dump() + "'";
  const auto child =
      platform::spawnProgram("/bin/sh", {"-c", script}, std::nullopt, {input->read.get(), output->write.get(), -1});
  if (!child) return nullptr;
  return std::make_shared<Session>(initial, *child, std::move(input->write), std::move(output->read));
}

// Starts of agent mode on the desk, with the work display profile of the
// display the Mac makes, permits from the lease registry of the state
// directory, a tap on the Mac's input and a worker stand-in that runs until
// it is cancelled.
class AgentModeStartTest : public AgentModeEndingTest {
 protected:
  void SetUp() override {
    AgentModeEndingTest::SetUp();
    work_ = testing::agentWorkDisplayUUID(virtualDisplays_, displays_);
    ASSERT_FALSE(work_.empty());
    writeState(std::string(RemoteWorkDisplayLocalProfile::fileName),
               RemoteWorkDisplayLocalProfile{testing::kAgentWorkIdentity, 1920, 1080, work_}.toJson().dump());
    auto panels = profile();
    panels.workDisplayUUID = work_;
    writeProfile(panels);
    allowForwarding(tag_);
    controller_ = std::make_unique<Controller>([this] { return local_; }, startEnvironment());
    controller_->bindHost(std::string(43, 'h'));
    ASSERT_TRUE(controller_->eligibility());
  }

  Controller::Environment startEnvironment() {
    auto environment = environmentOfController();
    environment.panelStart = [this](PhysicalPanelRequest request)
        -> QCoro::Task<Expected<Controller::PanelSession, PhysicalPanelError>> {
      requests_.push_back(request);
      statesAtLaunch_.push_back(controller_->state());
      auto session = runningSession(panelResult("active"), panelResult("ended"));
      if (!session) co_return Unexpected{PhysicalPanelError(PhysicalPanelFailure::cancelled())};
      co_return session;
    };
    environment.inputStop = [this](std::function<void()> stop) {
      return RemotePhysicalInputStop::make(std::move(stop), {taps_, permissions_, kAgentBundle});
    };
    return environment;
  }

  // A start by the caller for `seconds`, its context ending `ahead` seconds
  // from now.
  Expected<RemoteJSON::Object, RemoteError> start(int64_t seconds, int64_t ahead) {
    auto context = caller_->context(console_, now() + ahead, work_, {kPanelA, kPanelB});
    auto permit = caller_->permit(context);
    EXPECT_TRUE(permit) << permit.error();
    if (!permit) return Unexpected{permit.error()};
    return await(controller_->start(context, seconds, *permit, directory_, caller_->release(),
                                    caller_->postAllocation(), {}));
  }
  int64_t now() const { return std::chrono::duration_cast<std::chrono::seconds>(clock_.wallNow()).count(); }

  bool workDisplayListed() const { return numberOf(work_) != 0; }

  ScopedRemoteDeployment deployment_{std::string("https://relay.example")};
  std::string tag_ = RemoteBytes::id(std::vector<uint8_t>{1, 2, 3});
  std::string work_;
  std::unique_ptr<testing::AgentModeCaller> caller_ =
      std::make_unique<testing::AgentModeCaller>(directory_, tag_, clock_);
  platform::sim::SimEventTaps taps_{platform::sim::SimHome(home())};
  std::vector<PhysicalPanelRequest> requests_;
  std::vector<std::string> statesAtLaunch_;
};

TEST_F(AgentModeStartTest, AStartRunsToActiveUntilTheEarlierOfItsLeaseAndItsContext) {
  const struct {
    int64_t seconds;
    int64_t ahead;  // of the context's end
    int64_t expires;
  } rows[] = {{300, 60, 60}, {30, 600, 30}};
  for (const auto& row : rows) {
    requests_.clear();
    statesAtLaunch_.clear();
    const auto started = start(row.seconds, row.ahead);
    ASSERT_TRUE(started) << row.seconds << ": " << started.error();
    const RemoteJSON::Object expected = {{"state", "active"},
                                         {"mode", "panelSleep"},
                                         {"consoleUnlocked", true},
                                         {"agentOnlyIsolation", false},
                                         {"workDisplayUUID", work_},
                                         {"expiresAt", kNow + row.expires},
                                         {"recoveryFailures", RemoteJSON::Value::array()}};
    EXPECT_EQ(*started, expected) << row.seconds;
    EXPECT_EQ(statesAtLaunch_, std::vector<std::string>{"inactive"}) << "while the start runs";
    EXPECT_EQ(controller_->state(), "active");
    EXPECT_TRUE(controller_->eligibility()) << "its own session stays stoppable";
    EXPECT_TRUE(workDisplayListed());

    ASSERT_EQ(requests_.size(), 1u);
    const PhysicalPanelRequest& request = requests_[0];
    EXPECT_EQ(request.expiresAt, static_cast<double>(kNow + row.expires)) << row.seconds;
    EXPECT_EQ(request.sessionEpoch, console_.epoch);
    EXPECT_EQ(request.workDisplayUUID, work_);
    EXPECT_EQ(request.panels, profile().panels);
    EXPECT_EQ(request.locallyQualified, profile().panels);
    EXPECT_FALSE(request.readOnly);
    ASSERT_TRUE(request.forwardAuthorization);
    const auto forwarded = RemoteNativePermit::fromJson(json::parse(request.forwardAuthorization->permit).value());
    EXPECT_EQ(forwarded.id, caller_->second()) << "the permit bound to the allocation";
    EXPECT_TRUE(forwarded.publicationAllocationToken);

    const auto lease = Recovery::read(marker()).leaseID;
    ASSERT_TRUE(lease);
    EXPECT_EQ(markerBytes(), std::string(R"({"state":"inProgress","panels":[")") + kPanelA + R"(",")" + kPanelB +
                                 R"("],"leaseID":")" + *lease + R"("})");

    auto owner = caller_->context(console_, kNow + 600, work_, {});
    const auto ended = await(controller_->stop(owner, {}));
    ASSERT_TRUE(ended) << ended.error();
    EXPECT_EQ(ended->at("state"), "inactive");
    EXPECT_EQ(Recovery::read(marker()).state, Recovery::clear);
    EXPECT_EQ(caller_->released().back(), caller_->second());
    EXPECT_FALSE(fs::exists(caller_->leaseFile(caller_->second())));
    EXPECT_FALSE(workDisplayListed());
    EXPECT_TRUE(controller_->eligibility());
  }
}

// The session monitor ends the session within one pass of 100 ms after
// each change that lapses it.
TEST_F(AgentModeStartTest, TheMonitorEndsTheSessionWithinOnePass) {
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"the console changed", [&] { console_.epoch = "AAAAAQ.100008"; }},
      {"a monitor plugged in", [&] { addMonitor("E5555555-5555-4555-8555-555555555555", 5555); }},
      {"the lease end",
       [&] {
         // To within one pass of the end.
         clock_.advance(std::chrono::seconds(59) + std::chrono::milliseconds(900));
       }},
      {"a lapsed context", [&] { caller_->revoke(); }},
  };
  for (const auto& [name, change] : changes) {
    console_.epoch = "AAAAAQ.100007";
    ASSERT_TRUE(start(300, 60)) << name;
    ASSERT_EQ(controller_->state(), "active") << name;
    change();
    EXPECT_EQ(controller_->state(), "active") << name << ": nothing ends before the next pass";
    clock_.advance(Controller::monitorInterval);
    EXPECT_TRUE(runUntil([this] { return controller_->state() == "inactive" && !peer().recovering(); })) << name;
    EXPECT_FALSE(workDisplayListed()) << name;
    EXPECT_EQ(Recovery::read(marker()).state, Recovery::clear) << name;
    if (std::string_view(name) == "a monitor plugged in") {
      for (const uint32_t number : displays_.online().numbers) {
        if (displays_.facts(number)->uuid == "E5555555-5555-4555-8555-555555555555") {
          ASSERT_EQ(command({"display", "remove", std::to_string(number)}).exit, 0);
        }
      }
    }
    caller_ = std::make_unique<testing::AgentModeCaller>(directory_, tag_, clock_);
  }
}

}  // namespace
}  // namespace tw
