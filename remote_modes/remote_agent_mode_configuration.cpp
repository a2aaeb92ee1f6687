#include "remote_modes/remote_agent_mode_configuration.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>

#include "base/uuid_text.hpp"
#include "bundle/app_build_scope.hpp"
#include "platform/mac/displays/displays.hpp"
#include "platform/mac/security/code_identity.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/processes/write_all.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"
#include "remote/agent/physical_panel_qualification.hpp"
#include "remote/agent/physical_panel_session.hpp"
#include "remote/agent/remote_agent_mode_recovery.hpp"
#include "remote/agent/remote_cg_virtual_display_provider.hpp"
#include "remote/agent/remote_work_display_local_profile.hpp"
#include "remote/agent/remote_work_display_manager.hpp"
#include "remote/permits/remote_native_console.hpp"
#include "remote_modes/remote_agent_mode_panel_choice.hpp"
#include "remote_modes/remote_mac_configuration.hpp"

namespace tw::RemoteAgentModeConfiguration {

namespace {

using RemotePhysicalPanelProvider::LocalProfile;
using RemotePhysicalPanelProvider::Qualification;
using Result = Expected<void, RemoteError>;

constexpr size_t kLargestOnlineList = 64;
constexpr size_t kMostChoices = 8;
constexpr int64_t kWorkDisplayLeaseSeconds = 90;
constexpr double kQualificationSeconds = 45;
constexpr double kRequestSeconds = 12;
constexpr std::chrono::seconds kLeftoverWait{10};
constexpr std::chrono::milliseconds kLeftoverPoll{20};
constexpr std::chrono::seconds kSleepTest{3};

Unexpected<RemoteError> failed(RemoteFailure failure) { return Unexpected{RemoteError(failure)}; }

// A panel path failure that is no remote failure (a platform or decoding
// error) reads as indeterminate.
Unexpected<RemoteError> panelFailure(const PhysicalPanelError& error) {
  if (const RemoteError* remote = error.remote()) return Unexpected{*remote};
  return failed(RemoteFailure::indeterminate);
}

double nowSeconds(const platform::Clock& clock) {
  return std::chrono::duration<double>(clock.wallNow()).count();
}

// Two lists of the same monitors: same length, equal position by position.
bool sameBindings(const std::vector<PanelBinding>& a, const std::vector<PanelBinding>& b) { return a == b; }

std::optional<LocalProfile> currentProfile() {
  auto profile = RemotePhysicalPanelProvider::readLocalProfile();
  if (!profile) return std::nullopt;
  return *profile;
}

std::optional<RemoteWorkDisplayLocalProfile> savedWorkProfile() {
  auto profile = RemoteWorkDisplayLocalProfile::read();
  if (!profile) return std::nullopt;
  return *profile;
}

// Waits, up to 10 s, for the work display of an earlier run to leave the
// display list, so that it is not taken for a monitor.
QCoro::Task<Result> awaitLeftoverDisplay(const RemoteLocalConsent& consent, const platform::Displays& displays,
                                         const platform::Clock& clock) {
  const auto saved = savedWorkProfile();
  if (!saved) co_return Result{};
  const auto deadline = clock.uptime() + kLeftoverWait;
  while (clock.uptime() < deadline) {
    const platform::DisplayListing listing = displays.online();
    if (listing.status != 0 || listing.numbers.size() > kLargestOnlineList) {
      co_return failed(RemoteFailure::indeterminate);
    }
    const bool present = std::any_of(listing.numbers.begin(), listing.numbers.end(), [&](uint32_t number) {
      const auto facts = displays.facts(number);
      return facts && facts->uuid == saved->displayUUID;
    });
    if (!present) break;
    if (auto same = consent.requireSameConsole(); !same) co_return Unexpected{same.error()};
    co_await platform::ClockSleep::forDuration(clock, kLeftoverPoll);
  }
  co_return Result{};
}

// Off: the profile keeps its monitors and work display and says so; the
// work display profile and the marker stay as they are.
Result switchOff(const std::optional<LocalProfile>& profile) {
  const auto url = RemotePhysicalPanelProvider::localProfileURL();
  if (!profile) {
    std::error_code ignored;
    std::filesystem::remove(url, ignored);
    return {};
  }
  LocalProfile off = *profile;
  off.revision = platform::crypto::newUuid();
  off.enabled = false;
  return save(off.toJson(), url);
}

// The remote identity of an enabled configuration: authenticationRequired
// without one.
QCoro::Task<Expected<std::string, RemoteError>> enabledHostID(const RemoteModeEnvironment& environment) {
  RemoteKeychain store = environment.makeStore();
  auto loading = store.load();
  auto loaded = co_await loading;
  if (!loaded) co_return Unexpected{loaded.error()};
  if (!*loaded || !(*loaded)->enabled) co_return failed(RemoteFailure::authenticationRequired);
  auto identity = (*loaded)->identity();
  if (!identity) co_return Unexpected{identity.error()};
  co_return identity->id();
}

// Everything the test made that must go again, whatever way the run ends.
struct TestRun {
  std::shared_ptr<RemoteWorkDisplayManager> manager;
  RemoteWorkDisplayOwner owner;
  std::optional<RemoteWorkDisplayTarget> target;
  bool qualificationWritten = false;

  void close() {
    if (target) (void)manager->close(target->sessionID, owner);
    target.reset();
    if (qualificationWritten) {
      std::error_code ignored;
      std::filesystem::remove(RemotePhysicalPanelProvider::qualificationURL(), ignored);
      qualificationWritten = false;
    }
  }
};

// The sleep test, the person's confirmation and the saving, from the
// keychain's word on. `run` holds what must be undone.
QCoro::Task<Result> testAndSave(const RemoteModeEnvironment& environment, const RemoteLocalConsent& consent,
                                const std::vector<PanelBinding>& dialog, std::string executable, TestRun& run) {
  const platform::Clock& clock = *environment.clock;
  const platform::Displays& displays = platform::Displays::system();
  const RemoteConsoleScope scope = consent.scope();

  auto host = co_await enabledHostID(environment);
  if (!host) co_return Unexpected{host.error()};
  const auto machineID = RemotePhysicalPanelProvider::currentMachineID();
  const auto osBuild = RemotePhysicalPanelProvider::currentOSBuild();
  if (!machineID || !osBuild) co_return failed(RemoteFailure::authenticationRequired);
  if (auto same = consent.requireSameConsole(); !same) co_return Unexpected{same.error()};

  const auto saved = savedWorkProfile();
  const RemoteWorkDisplayConfiguration configuration =
      saved ? saved->configuration() : RemoteWorkDisplayConfiguration{platform::crypto::newUuid(), 1920, 1080, {}};
  run.owner = RemoteWorkDisplayOwner{std::string(peer), platform::crypto::newUuid(), scope};
  RemoteExecutionContext context;
  context.peer = std::string(peer);
  context.scope = scope;
  context.expiresAt = static_cast<int64_t>(nowSeconds(clock)) + kWorkDisplayLeaseSeconds;
  context.stillAuthorized = [scope]() -> QCoro::Task<bool> { co_return RemoteNativeConsole::current() == scope; };
  context.clock = &clock;

  run.manager = std::make_shared<RemoteWorkDisplayManager>(
      std::make_shared<RemoteCGVirtualDisplayProvider>(), [] { return true; },
      [] { return RemoteNativeConsole::current(); }, clock);
  const platform::TaskContext task;
  auto starting = run.manager->start(configuration, run.owner, context, kWorkDisplayLeaseSeconds, {}, task);
  auto started = co_await starting;
  if (!started) co_return Unexpected{started.error()};
  run.target = *started;
  const RemoteWorkDisplayTarget target = *started;

  if (auto same = consent.requireSameConsole(); !same) co_return Unexpected{same.error()};
  if (saved && saved->displayUUID != target.observation.displayUUID) co_return failed(RemoteFailure::conflict);
  auto relisted = bindings(target.allocation.displayID, displays);
  if (!relisted) co_return Unexpected{relisted.error()};
  if (!sameBindings(*relisted, dialog)) co_return failed(RemoteFailure::conflict);

  std::vector<PhysicalPanelChoice> choices;
  for (const auto& binding : dialog) choices.push_back({binding.uuid, PhysicalPanelPower::standby});
  if (choices.empty() || choices.size() > kMostChoices || !scope.auditID) co_return failed(RemoteFailure::unsupported);

  const RemoteWorkDisplayLocalProfile work{upperCaseUuid(configuration.identity).value_or(configuration.identity),
                                           configuration.width, configuration.height,
                                           target.observation.displayUUID};
  LocalProfile profile;
  profile.revision = platform::crypto::newUuid();
  profile.enabled = true;
  profile.userID = scope.userID;
  profile.workDisplayUUID = work.displayUUID;
  profile.panels = choices;
  profile.hostID = *host;
  profile.machineID = *machineID;
  profile.osBuild = *osBuild;
  profile.panelIdentities.emplace();
  for (const auto& binding : dialog) (*profile.panelIdentities)[binding.uuid] = binding.identity;

  const double now = nowSeconds(clock);
  const Qualification qualification{profile, scope.sessionID, scope.epoch, *scope.auditID,
                                    now + kQualificationSeconds};
  run.qualificationWritten = true;
  if (auto written = save(qualification.toJson(), RemotePhysicalPanelProvider::qualificationURL()); !written) {
    co_return Unexpected{written.error()};
  }
  const std::string leaseID = platform::crypto::newUuid();
  RemoteAgentModeRecovery marker{std::string(RemoteAgentModeRecovery::inProgress), {}, leaseID};
  for (const auto& choice : choices) marker.panels.push_back(choice.uuid);
  if (auto marked = marker.save(); !marked) co_return Unexpected{marked.error()};

  PhysicalPanelRequest request;
  request.userID = scope.userID;
  request.sessionID = scope.sessionID;
  request.sessionEpoch = scope.epoch;
  request.auditID = *scope.auditID;
  request.profileRevision = profile.revision;
  request.workDisplayUUID = work.displayUUID;
  request.panels = choices;
  request.locallyQualified = choices;
  request.expiresAt = now + kRequestSeconds;
  request.qualification = true;
  auto launching = RemotePhysicalPanelProvider::start(std::move(request), std::move(executable));
  auto launched = co_await launching;
  if (!launched) co_return panelFailure(launched.error());
  const auto session = *launched;

  const bool slept = session->initial().state == "active";
  if (slept) {
    const platform::CancellationToken cancellation;
    co_await platform::ClockSleep::forDuration(clock, kSleepTest, cancellation);
  }
  session->cancel();
  auto completing = session->completion();
  const PhysicalPanelResult ending = co_await completing;
  if (!slept || ending.state != "ended" || !ending.recoveryFailures.empty()) {
    RemoteAgentModeRecovery left{std::string(ending.state == "recoveryUnknown" ? RemoteAgentModeRecovery::unknown
                                                                              : RemoteAgentModeRecovery::required),
                                 marker.panels, std::nullopt};
    (void)left.save();
    co_return failed(RemoteFailure::indeterminate);
  }

  if (auto same = consent.requireSameConsole(); !same) co_return Unexpected{same.error()};
  auto validating = run.manager->validate(target, context, task);
  if (auto valid = co_await validating; !valid) co_return Unexpected{valid.error()};
  const platform::CancellationToken dialogCancellation;
  const platform::AlertResponse confirmed = environment.showAlert(confirmationAlert(), dialogCancellation);
  if (!confirmed.answered(0)) co_return failed(RemoteFailure::forbidden);
  if (auto same = consent.requireSameConsole(); !same) co_return Unexpected{same.error()};
  auto revalidating = run.manager->validate(target, context, task);
  if (auto valid = co_await revalidating; !valid) co_return Unexpected{valid.error()};

  if (auto valid = RemotePhysicalPanelProvider::validateProfile(profile); !valid) {
    co_return panelFailure(valid.error());
  }
  auto hostAgain = co_await enabledHostID(environment);
  if (!hostAgain) co_return Unexpected{hostAgain.error()};
  if (*hostAgain != *host) co_return failed(RemoteFailure::authenticationRequired);
  if (auto same = consent.requireSameConsole(); !same) co_return Unexpected{same.error()};
  auto finalValidating = run.manager->validate(target, context, task);
  if (auto valid = co_await finalValidating; !valid) co_return Unexpected{valid.error()};
  auto lastList = bindings(target.allocation.displayID, displays);
  if (!lastList) co_return Unexpected{lastList.error()};
  if (!sameBindings(*lastList, dialog)) co_return failed(RemoteFailure::conflict);

  if (auto written = save(work.toJson(), RemoteWorkDisplayLocalProfile::url()); !written) {
    co_return Unexpected{written.error()};
  }
  if (auto written = save(profile.toJson(), RemotePhysicalPanelProvider::localProfileURL()); !written) {
    co_return Unexpected{written.error()};
  }
  if (RemoteAgentModeRecovery::read().leaseID != leaseID) co_return failed(RemoteFailure::indeterminate);
  const RemoteAgentModeRecovery cleared;
  if (auto marked = cleared.save(); !marked) co_return Unexpected{marked.error()};
  if (auto closed = run.manager->close(target.sessionID, run.owner); !closed) co_return Unexpected{closed.error()};
  run.target.reset();
  co_return Result{};
}

// The run under an open consent session, from the drain to the end.
QCoro::Task<Result> configureUnderConsent(const RemoteModeEnvironment& environment, RemoteLocalConsent& consent,
                                          std::string executable) {
  const platform::Clock& clock = *environment.clock;
  const platform::Displays& displays = platform::Displays::system();
  const platform::TaskContext task;
  auto draining = consent.drain(RemoteLocalConsent::defaultDrainMaximum, clock, task);
  if (auto drained = co_await draining; !drained) co_return Unexpected{drained.error()};
  auto waiting = awaitLeftoverDisplay(consent, displays, clock);
  if (auto waited = co_await waiting; !waited) co_return Unexpected{waited.error()};

  const auto profile = currentProfile();
  const RemoteAgentModeRecovery marker = RemoteAgentModeRecovery::read();
  auto listed = bindings(std::nullopt, displays);
  const std::vector<PanelBinding> dialog = listed ? *listed : std::vector<PanelBinding>{};

  PanelChoices choices;
  choices.allowed = RemoteCGVirtualDisplayProvider::readOnlyEligibility().available && !dialog.empty();
  choices.boxes.assign(dialog.size(), false);
  const platform::CancellationToken dialogCancellation;
  const platform::AlertResponse response = environment.showAlert(choiceAlert(dialog, choices), dialogCancellation);
  if (auto same = consent.requireSameConsole(); !same) co_return Unexpected{same.error()};

  if (response.answered(1)) co_return switchOff(profile);
  if (!response.answered(0) || !choices.allowed) co_return failed(RemoteFailure::forbidden);
  choices.boxes = response.switchStates;
  if (choices.boxes.size() != dialog.size() || !choices.primaryEnabled()) co_return failed(RemoteFailure::forbidden);
  std::set<std::string> uuids;
  for (const auto& binding : dialog) uuids.insert(binding.uuid);
  if (uuids.size() != dialog.size()) co_return failed(RemoteFailure::conflict);
  auto again = bindings(std::nullopt, displays);
  if (!again) co_return Unexpected{again.error()};
  if (!sameBindings(*again, dialog)) co_return failed(RemoteFailure::conflict);
  if (!recoveryAllowsTest(marker, dialog)) co_return failed(RemoteFailure::indeterminate);

  TestRun run;
  auto testing = testAndSave(environment, consent, dialog, std::move(executable), run);
  const Result outcome = co_await testing;
  run.close();
  co_return outcome;
}

// The mode's one task: its outcome as its one line and exit status.
QCoro::Task<int> runMode(const RemoteModeEnvironment& environment) {
  auto configuring = configure(environment, platform::CodeIdentity::ownExecutable().value_or(""));
  const Result outcome = co_await configuring;
  if (!outcome) {
    environment.writeError(failureMessage);
    co_return 1;
  }
  environment.writeOutput(result);
  co_return 0;
}

}  // namespace

bool handle(const std::vector<std::string>& arguments, const AppBundle& main) {
  if (std::find(arguments.begin() + std::min<size_t>(arguments.size(), 1), arguments.end(), option) ==
      arguments.end()) {
    return false;
  }
  if (arguments.size() != 2 || !AppBuildScope::isBackground(main)) std::exit(1);
  if (RemoteMacConfiguration::handshakeRequested() && !RemoteMacConfiguration::waitForParent()) std::exit(1);
  std::exit(RemoteModeEnvironment::runProcess(main, runMode));
}

QCoro::Task<Result> configure(const RemoteModeEnvironment& environment, std::string executable) {
  auto begun = environment.beginConsent(environment.directory.string(), environment.currentConsole);
  if (!begun) co_return Unexpected{begun.error()};
  const std::unique_ptr<RemoteLocalConsent> consent = std::move(*begun);
  auto running = configureUnderConsent(environment, *consent, std::move(executable));
  const Result outcome = co_await running;
  consent->finish();
  changed(environment);
  co_return outcome;
}

Expected<void, RemoteError> save(const json::Json& record, const std::filesystem::path& path) {
  if (auto folder = platform::makePrivateDirectory(path.parent_path().string()); !folder) {
    return Unexpected{RemoteError(RemoteError::Platform{folder.error()})};
  }
  std::string bytes;
  try {
    bytes = record.dump();
  } catch (const std::exception& error) {
    return Unexpected{RemoteError(RemoteError::Decoding{error.what()})};
  }
  if (auto written = platform::writeFileAtomically(path.string(), bytes, 0600); !written) {
    return Unexpected{RemoteError(RemoteError::Platform{written.error()})};
  }
  return {};
}

bool recoveryAllowsTest(const RemoteAgentModeRecovery& marker, const std::vector<PanelBinding>& chosen) {
  if (marker.state == RemoteAgentModeRecovery::clear) return true;
  if (marker.panels.empty()) return false;
  return std::all_of(chosen.begin(), chosen.end(), [&](const PanelBinding& binding) {
    return std::find(marker.panels.begin(), marker.panels.end(), binding.uuid) != marker.panels.end();
  });
}

void changed(const RemoteModeEnvironment& environment) {
  if (environment.center) RemoteMacConfiguration::postChanged(*environment.center, environment.bundleID);
}

}  // namespace tw::RemoteAgentModeConfiguration
