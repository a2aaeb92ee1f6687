#include "remote/agent/remote_agent_mode_controller.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <system_error>

#include "base/uuid_text.hpp"
#include "bundle/app_build_scope.hpp"
#include "bundle/app_bundle.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/mac/displays/displays.hpp"
#include "platform/runtime/tasks/main_thread.hpp"
#include "platform/mac/security/permissions.hpp"
#include "platform/mac/displays/virtual_displays.hpp"
#include "remote/agent/physical_panel_qualification.hpp"
#include "remote/agent/physical_panel_session.hpp"
#include "remote/agent/remote_agent_mode_recovery.hpp"
#include "remote/agent/remote_cg_virtual_display_provider.hpp"
#include "remote/agent/remote_physical_input_stop.hpp"
#include "remote/agent/remote_work_display_local_profile.hpp"
#include "remote/agent/remote_work_display_actions.hpp"
#include "remote/agent/remote_work_display_manager.hpp"
#include "remote/native/remote_display_list.hpp"
#include "remote/permits/remote_local_consent.hpp"
#include "remote/permits/remote_native_permit.hpp"

namespace tw {

RemoteAgentModeController::Environment RemoteAgentModeController::Environment::standard() {
  Environment environment;
  environment.panels = RemotePhysicalPanelProvider::Environment::standard();
  environment.bundleID = AppBundle::main().identifier().value_or(std::string(AppBuildScope::productionID));
  return environment;
}

platform::Permissions& RemoteAgentModeController::Environment::permissionsOrSystem() const {
  return permissions != nullptr ? *permissions : platform::Permissions::system();
}

platform::VirtualDisplays& RemoteAgentModeController::Environment::virtualDisplaysOrSystem() const {
  return virtualDisplays != nullptr ? *virtualDisplays : platform::VirtualDisplays::system();
}

std::filesystem::path RemoteAgentModeController::Environment::recoveryURL() const {
  return panels.directory / RemoteAgentModeRecovery::fileName;
}

std::filesystem::path RemoteAgentModeController::Environment::workProfileURL() const {
  return panels.directory / RemoteWorkDisplayLocalProfile::fileName;
}

bool RemoteAgentModeController::Environment::bothProfilesRead() const {
  return RemoteWorkDisplayLocalProfile::read(workProfileURL()) && RemotePhysicalPanelProvider::readLocalProfile(panels);
}

RemoteAgentModeController::RemoteAgentModeController(Local local, Environment environment)
    : local_(std::move(local)), environment_(std::move(environment)) {}

// The members go in reverse order: the input stop's tap and the panel
// worker's handle before the manager, which destroys its work display.
RemoteAgentModeController::~RemoteAgentModeController() = default;

void RemoteAgentModeController::bindHost(std::string identity) { hostIdentity_ = std::move(identity); }

std::string RemoteAgentModeController::state() const { return active_ ? "active" : "inactive"; }

bool RemoteAgentModeController::eligibility() const {
  const auto marker = RemoteAgentModeRecovery::read(environment_.recoveryURL());
  if (marker.state == RemoteAgentModeRecovery::inProgress) {
    // Only the controller's own session, being started or running, may hold
    // the marker: it must stay stoppable.
    if (marker.leaseID != recoveryMarker_ || (!active_ && !pendingOwner_)) return false;
  } else if (marker.state != RemoteAgentModeRecovery::clear) {
    return false;
  }
  if (!recoveryFailures_.empty()) return false;
  if (environment_.permissionsOrSystem().listenAccess(environment_.bundleID) != platform::ListenAccess::granted) {
    return false;
  }
  if (!local_ || !local_()) return false;
  if (!RemoteWorkDisplayLocalProfile::read(environment_.workProfileURL())) return false;
  const auto profile = RemotePhysicalPanelProvider::readLocalProfile(environment_.panels);
  if (!profile || !profile->hostID || !hostIdentity_ || *profile->hostID != *hostIdentity_) return false;
  return RemoteCGVirtualDisplayProvider::readOnlyEligibility(environment_.virtualDisplaysOrSystem()).available;
}

std::shared_ptr<RemoteWorkDisplayManager> RemoteAgentModeController::manager() {
  if (!manager_) {
    // The manager's checks may outlive a call of the controller (the work
    // display actions hold it across theirs), so they hold copies of what
    // they read, never the controller.
    const Environment environment = environment_;
    manager_ = std::make_shared<RemoteWorkDisplayManager>(
        std::make_shared<RemoteCGVirtualDisplayProvider>(environment.virtualDisplaysOrSystem(),
                                                         environment.panels.displaysOrSystem()),
        [environment] { return environment.bothProfilesRead(); },
        [environment] { return environment.panels.console(); },
        // The work display's deadlines and polls run on the controller's own
        // clock, which gives the lease end and the monitor's passes.
        environment.panels.clockOrSystem());
  }
  return manager_;
}

Expected<void, RemoteError> RemoteAgentModeController::allTargetsMatch(
    const RemotePhysicalPanelProvider::LocalProfile& profile, uint32_t workID) const {
  const platform::Displays& displays = environment_.panels.displaysOrSystem();
  const auto online = RemoteDisplayList::online(displayCapacity, RemoteDisplayList::platformFetch(displays));
  if (!online) return Unexpected{RemoteError(RemoteFailure::indeterminate)};

  std::vector<std::string> found;
  for (const uint32_t number : *online) {
    if (number == workID) continue;
    // A display gone since the list was read is neither external nor named.
    const auto facts = displays.facts(number);
    if (!facts || facts->builtIn || !facts->uuid) return Unexpected{RemoteError(RemoteFailure::unsupported)};
    found.push_back(upperCaseUuid(*facts->uuid).value_or(*facts->uuid));
  }
  const std::set<std::string> distinct(found.begin(), found.end());
  std::set<std::string> chosen;
  for (const auto& panel : profile.panels) chosen.insert(panel.uuid);
  if (found.size() != profile.panels.size() || distinct.size() != found.size() || distinct != chosen) {
    return Unexpected{RemoteError(RemoteFailure::conflict)};
  }
  return {};
}

RemoteJSON::Object RemoteAgentModeController::projection(bool active, const std::optional<std::string>& work,
                                                         std::optional<int64_t> expires,
                                                         const std::vector<std::string>& recovery) const {
  return {
      {"state", active ? "active" : "inactive"},
      {"mode", "panelSleep"},
      {"consoleUnlocked", environment_.panels.console().permitsGUI()},
      {"agentOnlyIsolation", false},
      {"workDisplayUUID", work ? RemoteJSON::Value(*work) : RemoteJSON::Value(nullptr)},
      {"expiresAt", expires ? RemoteJSON::Value(*expires) : RemoteJSON::Value(nullptr)},
      {"recoveryFailures", recovery},
  };
}

void RemoteAgentModeController::invalidatePendingPermit() {
  if (pendingPermit_) {
    // The permit's identifier names a file: only a canonical lower-case UUID
    // may, so that no other text reaches another path.
    if (isUuidText(pendingPermit_->id, UuidCase::lower)) {
      std::error_code ignored;
      std::filesystem::remove(
          pendingPermit_->directory / RemoteNativePermit::leasesFolder / pendingPermit_->id, ignored);
    }
  }
  pendingPermit_.reset();
}

void RemoteAgentModeController::clearRecoveryMarker() {
  if (recoveryMarker_) {
    const auto url = environment_.recoveryURL();
    const auto marker = RemoteAgentModeRecovery::read(url);
    if (marker.leaseID && *marker.leaseID == *recoveryMarker_) (void)RemoteAgentModeRecovery{}.save(url);
  }
  recoveryMarker_.reset();
}

ControlWorkPublicationRegistration::Environment RemoteAgentModeController::registrationEnvironment() const {
  return registrationEnvironment(environment_.panels.directory);
}

ControlWorkPublicationRegistration::Environment RemoteAgentModeController::registrationEnvironment(
    std::filesystem::path directory) {
  return {std::move(directory), registrationWorkProfileReader(),
          RemotePhysicalPanelProvider::registrationPanelProfileReader()};
}

// ---- Start ----------------------------------------------------------------

RemoteAgentModeController* RemoteAgentModeController::alive(const Weak& weak) {
  const auto held = weak.lock();
  return held ? held->controller : nullptr;
}

RemoteAgentModeController::CaptureValidation RemoteAgentModeController::liveCheck(
    Weak weak, RemoteWorkDisplayTarget target, RemoteExecutionContext validation) {
  return [weak, target, validation]() -> QCoro::Task<Expected<void, RemoteError>> {
    return [](Weak weak, RemoteWorkDisplayTarget target,
              RemoteExecutionContext validation) -> QCoro::Task<Expected<void, RemoteError>> {
      auto* self = alive(weak);
      if (!self) co_return Unexpected{RemoteError(RemoteFailure::expired)};
      const platform::TaskContext task;
      auto checked = co_await self->validateCapture(std::move(target), std::move(validation), task);
      co_return checked;
    }(weak, target, validation);
  };
}

int64_t RemoteAgentModeController::nowSeconds() const {
  const auto now = environment_.panels.clockOrSystem().wallNow();
  return std::chrono::duration_cast<std::chrono::seconds>(now).count();
}

RemoteAgentModeController::PanelStart RemoteAgentModeController::panelStart() const {
  if (environment_.panelStart) return environment_.panelStart;
  return [](PhysicalPanelRequest request) { return RemotePhysicalPanelProvider::start(std::move(request)); };
}

Expected<void, RemoteError> RemoteAgentModeController::requirePermit(const RemoteNativePermit& permit,
                                                                     const std::filesystem::path& directory,
                                                                     std::optional<std::string> ownedWorkToken) const {
  RemoteNativePermit::Check check;
  check.directory = directory.string();
  check.scope = environment_.panels.console();
  check.parentPID = static_cast<int32_t>(::getpid());
  check.now = nowSeconds();
  check.trusted = true;
  check.requestDigest = permit.requestDigest;
  check.ownedWorkToken = std::move(ownedWorkToken);
  check.clock = &environment_.panels.clockOrSystem();
  check.displays = &environment_.panels.displaysOrSystem();
  return permit.require(check);
}

namespace {

// The controller's failures are remote failures; a panel path failure of
// another kind (a platform or decoding error) reads as indeterminate.
RemoteError agentModeFailure(const PhysicalPanelError& error) {
  if (const RemoteError* remote = error.remote()) return *remote;
  return RemoteError(RemoteFailure::indeterminate);
}

}  // namespace

QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> RemoteAgentModeController::start(
    RemoteExecutionContext context, int64_t seconds, RemoteNativePermit permit, std::filesystem::path directory,
    ReleasePermit releasePermit, PostAllocationPermit postAllocationPermit, platform::TaskContext task) {
  if (seconds < RemoteWorkDisplayManager::minimumLeaseSeconds ||
      seconds > RemoteWorkDisplayManager::maximumLeaseSeconds || !eligibility() || recovering_ || starting_ ||
      active_ || pendingOwner_) {
    co_return Unexpected{RemoteError(RemoteFailure::unsupported)};
  }
  starting_ = true;
  const Weak weak = lifetime_;
  // Clears `starting` on every way out that does not reach the claim.
  const auto unclaimed = [weak](RemoteError error) -> Expected<RemoteJSON::Object, RemoteError> {
    if (auto* self = alive(weak)) self->starting_ = false;
    return Unexpected{std::move(error)};
  };

  auto current = co_await context.requireCurrent(task);
  if (!alive(weak)) co_return Unexpected{RemoteError(RemoteFailure::offline)};
  if (!current) co_return unclaimed(current.error());
  if (!context.scope.permitsGUI() || context.authorizationID.empty() || !context.scope.auditID) {
    co_return unclaimed(RemoteError(RemoteFailure::authenticationRequired));
  }
  auto work = RemoteWorkDisplayLocalProfile::read(environment_.workProfileURL());
  if (!work) co_return unclaimed(work.error());
  auto panel = RemotePhysicalPanelProvider::readLocalProfile(environment_.panels);
  if (!panel) co_return unclaimed(agentModeFailure(panel.error()));

  const ControlWorkPublicationBinding* binding =
      context.publicationPlan && context.publicationPlan->work ? &*context.publicationPlan->work : nullptr;
  const auto token = binding ? lowerCaseUuid(binding->expectedAllocationToken) : std::nullopt;
  if (work->displayUUID != panel->workDisplayUUID || !binding || permit.publicationPlan != context.publicationPlan ||
      permit.publicationAllocationToken || !permit.profileGuard ||
      binding->identity.expectedWorkUUID != work->displayUUID || !token) {
    co_return unclaimed(RemoteError(RemoteFailure::conflict));
  }

  // The claim: from here on a failure rolls back what was made.
  const int64_t g = ++generation_;
  pendingOwner_ = RemoteWorkDisplayOwner{context.peer, context.authorizationID, context.scope};
  pendingPermit_ = PendingPermit{permit.id, directory};
  Made made;
  const ControlWorkPublicationBinding bound = *binding;
  auto outcome = co_await claimed(std::move(context), seconds, std::move(permit), std::move(directory),
                                  releasePermit, std::move(postAllocationPermit), std::move(*work),
                                  std::move(*panel), bound, *token, g, made, task);
  if (outcome) co_return outcome;
  auto* self = alive(weak);
  if (!self) co_return outcome;
  co_await self->rollBack(std::move(made), releasePermit, g);
  co_return outcome;
}

QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> RemoteAgentModeController::claimed(
    RemoteExecutionContext context, int64_t seconds, RemoteNativePermit permit, std::filesystem::path directory,
    ReleasePermit releasePermit, PostAllocationPermit postAllocationPermit, RemoteWorkDisplayLocalProfile work,
    RemotePhysicalPanelProvider::LocalProfile panel, ControlWorkPublicationBinding binding, std::string token,
    int64_t g, Made& made, platform::TaskContext task) {
  using Result = Expected<RemoteJSON::Object, RemoteError>;
  const Weak weak = lifetime_;
  const auto fail = [](RemoteFailure failure) -> Result { return Unexpected{RemoteError(failure)}; };
  const RemoteWorkDisplayOwner owner{context.peer, context.authorizationID, context.scope};

  auto stopMade = environment_.inputStop
                      ? environment_.inputStop([weak, g] { onPhysicalInput(weak, g); })
                      : RemotePhysicalInputStop::make([weak, g] { onPhysicalInput(weak, g); });
  if (!stopMade) co_return Unexpected{stopMade.error()};
  physicalStop_ = std::move(*stopMade);

  RemoteWorkDisplayConfiguration configuration{work.identity, work.width, work.height, token};
  // Asked by the manager before the display is made and once it exists:
  // the first permit must still hold, bound to this start's allocation.
  RemoteWorkDisplayManager::CreationAdmission admission =
      [weak, permit, directory, token](const std::optional<RemoteWorkDisplayAllocation>& allocation)
      -> Expected<std::optional<RemoteProfileGuard::Lease>, RemoteError> {
    auto* self = alive(weak);
    if (!self) return Unexpected{RemoteError(RemoteFailure::offline)};
    std::optional<RemoteProfileGuard::Lease> lease;
    if (permit.profileGuard) {
      auto acquired = permit.profileGuard->acquire(directory.string());
      if (!acquired) return Unexpected{acquired.error()};
      lease.emplace(std::move(*acquired));
    }
    if (allocation && lowerCaseUuid(allocation->token) != token) {
      return Unexpected{RemoteError(RemoteFailure::forbidden)};
    }
    std::optional<std::string> owned;
    if (allocation) owned = lowerCaseUuid(allocation->token);
    auto required = self->requirePermit(permit, directory, owned);
    if (!required) return Unexpected{required.error()};
    return lease;
  };
  auto allocated = co_await manager()->start(configuration, owner, context, seconds, admission, task);
  if (!alive(weak)) co_return fail(RemoteFailure::offline);
  if (!allocated) co_return Unexpected{allocated.error()};
  made.target = *allocated;
  const RemoteWorkDisplayTarget target = *allocated;
  if (generation_ != g || !local_ || !local_() || target.observation.displayUUID != work.displayUUID ||
      lowerCaseUuid(target.allocation.token) != token) {
    co_return fail(RemoteFailure::expired);
  }
  if (auto matched = allTargetsMatch(panel, target.allocation.displayID); !matched) {
    co_return Unexpected{matched.error()};
  }
  auto stillCurrent = co_await context.requireCurrent(task);
  if (!alive(weak)) co_return fail(RemoteFailure::offline);
  if (!stillCurrent) co_return Unexpected{stillCurrent.error()};

  RemoteExecutionContext admitted = context;
  admitted.publicationAllocationToken = binding.expectedAllocationToken;
  auto second = co_await postAllocationPermit(admitted);
  if (!alive(weak)) co_return fail(RemoteFailure::offline);
  if (!second) co_return Unexpected{second.error()};
  made.allocatedPermit = *second;
  const RemoteNativePermit allocatedPermit = *second;
  if (generation_ != g || pendingOwner_ != owner ||
      allocatedPermit.publicationAllocationToken != binding.expectedAllocationToken) {
    co_return fail(RemoteFailure::expired);
  }
  pendingPermit_ = PendingPermit{allocatedPermit.id, directory};
  if (auto checked = requirePermit(allocatedPermit, directory, std::nullopt); !checked) {
    co_return Unexpected{checked.error()};
  }

  const int64_t leaseEnd = std::min(nowSeconds() + seconds, context.expiresAt);
  const auto consent = RemoteLocalConsent::generation(directory.string());
  if (!consent) co_return fail(RemoteFailure::expired);
  auto permitData = allocatedPermit.canonical();
  if (!permitData) co_return Unexpected{permitData.error()};
  PhysicalPanelRequest request;
  request.userID = context.scope.userID;
  request.sessionID = context.scope.sessionID;
  request.sessionEpoch = context.scope.epoch;
  request.auditID = context.scope.auditID.value_or(0);
  request.profileRevision = panel.revision;
  request.workDisplayUUID = panel.workDisplayUUID;
  request.panels = panel.panels;
  request.locallyQualified = panel.panels;
  request.expiresAt = static_cast<double>(leaseEnd);
  request.readOnly = false;
  request.forwardAuthorization = PhysicalPanelForwardAuthorization{*permitData, *consent};
  request.qualification = false;

  const std::string leaseID = platform::crypto::newUuid();
  RemoteAgentModeRecovery marker{std::string(RemoteAgentModeRecovery::inProgress), {}, leaseID};
  for (const PhysicalPanelChoice& choice : panel.panels) marker.panels.push_back(choice.uuid);
  if (auto saved = marker.save(environment_.recoveryURL()); !saved) co_return Unexpected{saved.error()};
  recoveryMarker_ = leaseID;

  auto started = co_await panelStart()(std::move(request));
  if (!alive(weak)) co_return fail(RemoteFailure::offline);
  if (!started) co_return Unexpected{agentModeFailure(started.error())};
  made.session = *started;
  const PanelSession session = *started;

  auto lastCheck = co_await context.requireCurrent(task);
  if (!alive(weak)) co_return fail(RemoteFailure::offline);
  if (generation_ != g || pendingOwner_ != owner || !pendingPermit_ || pendingPermit_->id != allocatedPermit.id ||
      session->initial().state != "active" || !local_() || !lastCheck || nowSeconds() >= leaseEnd) {
    // The rollback cancels the session and awaits its completion.
    co_return fail(RemoteFailure::indeterminate);
  }
  if (auto checked = requirePermit(allocatedPermit, directory, std::nullopt); !checked) {
    co_return Unexpected{checked.error()};
  }

  // Active: no check can fail any more.
  active_ = Active{target, owner, session, admitted, leaseEnd, allocatedPermit.id, directory, releasePermit};
  pendingOwner_.reset();
  pendingPermit_.reset();
  const RemoteExecutionContext validation = admitted.validationCopy();
  admitted.resultAuthorization->add(liveCheck(weak, target, validation));
  completionWatch_ = platform::CancellationToken();
  watchCompletion(weak, session, g, *completionWatch_);
  monitor_ = platform::CancellationToken();
  runMonitor(weak, g, *monitor_);
  starting_ = false;
  co_return projection(true, work.displayUUID, leaseEnd, {});
}

QCoro::Task<> RemoteAgentModeController::rollBack(Made made, ReleasePermit releasePermit, int64_t g) {
  const Weak weak = lifetime_;
  if (made.allocatedPermit && releasePermit) releasePermit(made.allocatedPermit->id);
  invalidatePendingPermit();
  if (physicalStop_) physicalStop_->close();
  physicalStop_.reset();
  if (made.session) {
    made.session->cancel();
    const PhysicalPanelResult result = co_await made.session->completion();
    auto* self = alive(weak);
    if (!self) co_return;
    std::vector<std::string> failures = result.recoveryFailures;
    if (failures.empty() && result.state == "recoveryUnknown") failures = made.session->initial().panels;
    if (!failures.empty()) {
      self->recoveryFailures_ = failures;
      const std::string_view state =
          result.state == "recoveryUnknown" ? RemoteAgentModeRecovery::unknown : RemoteAgentModeRecovery::required;
      (void)RemoteAgentModeRecovery{std::string(state), failures, std::nullopt}.save(self->environment_.recoveryURL());
    } else if (result.state == "ended" || result.state == "rejected") {
      self->clearRecoveryMarker();
    }
  }
  if (generation_ == g) pendingOwner_.reset();
  if (made.target) (void)manager()->close(made.target->sessionID, made.target->owner);
  starting_ = false;
}

// ---- Ending ---------------------------------------------------------------

void RemoteAgentModeController::onPhysicalInput(Weak weak, int64_t g) {
  auto* self = alive(weak);
  if (!self || self->generation_ != g) return;
  // A start in progress loses its permit before anything else can run.
  self->invalidatePendingPermit();
  platform::postToMainThread([weak, g] { closeFromWatcher(weak, g); });
}

QCoro::Task<> RemoteAgentModeController::closeFromWatcher(Weak weak, int64_t g) {
  auto* self = alive(weak);
  if (!self || self->generation_ != g) co_return;
  (void)co_await self->close(std::nullopt);
}

QCoro::Task<> RemoteAgentModeController::watchCompletion(Weak weak, PanelSession session, int64_t g,
                                                         platform::CancellationToken cancellation) {
  (void)co_await session->completion();
  auto* self = alive(weak);
  if (cancellation.isCancelled() || !self) co_return;
  if (self->active_ && self->active_->session == session && self->generation_ == g) {
    (void)co_await self->close(std::nullopt);
  }
}

QCoro::Task<> RemoteAgentModeController::runMonitor(Weak weak, int64_t g, platform::CancellationToken cancellation) {
  for (;;) {
    if (cancellation.isCancelled()) co_return;
    auto* self = alive(weak);
    if (!self) co_return;
    auto pause =
        platform::ClockSleep::forDuration(self->environment_.panels.clockOrSystem(), monitorInterval, cancellation);
    const bool slept = co_await std::move(pause);
    if (!slept) co_return;
    self = alive(weak);
    if (!self || !self->active_) co_return;
    const Active copy = *self->active_;
    // Named first: GCC 12 destroys a braced argument of an awaited call
    // twice, and this one holds the monitor's cancellation.
    const platform::TaskContext task{cancellation};
    auto checking = copy.context.requireCurrent(task);
    auto current = co_await checking;
    if (cancellation.isCancelled()) co_return;
    self = alive(weak);
    if (!self || !self->active_ || self->active_->session != copy.session || self->generation_ != g) co_return;
    const auto profile = RemotePhysicalPanelProvider::readLocalProfile(self->environment_.panels);
    const bool lapsed = !profile || !self->allTargetsMatch(*profile, copy.target.allocation.displayID) ||
                        !self->eligibility() || !current || self->nowSeconds() >= copy.expiresAt ||
                        self->environment_.panels.console() != copy.context.scope;
    if (lapsed) {
      (void)co_await self->close(std::nullopt);
      co_return;
    }
  }
}

QCoro::Task<RemoteJSON::Object> RemoteAgentModeController::close(std::optional<std::string> peer) {
  static constexpr std::chrono::milliseconds wait{20};
  const Weak weak = lifetime_;
  if (peer && !(active_ && active_->owner.peer == *peer) && !(pendingOwner_ && pendingOwner_->peer == *peer)) {
    co_return projection(false, std::nullopt, std::nullopt, {});
  }
  while (recovering_) {
    // Not cancellable: a close always finishes the wait it began.
    auto pause = platform::ClockSleep::forDuration(environment_.panels.clockOrSystem(), wait);
    (void)co_await std::move(pause);
    if (!alive(weak)) co_return RemoteJSON::Object{};
  }
  recovering_ = true;
  invalidatePendingPermit();
  ++generation_;
  pendingOwner_.reset();
  if (monitor_) monitor_->cancel();
  monitor_.reset();
  if (physicalStop_) physicalStop_->close();
  physicalStop_.reset();
  if (completionWatch_) completionWatch_->cancel();
  completionWatch_.reset();

  std::optional<Active> ending = std::move(active_);
  active_.reset();
  closingUUID_ = ending ? std::optional<std::string>(ending->target.observation.displayUUID) : std::nullopt;
  std::vector<std::string> failures = recoveryFailures_;
  if (ending) {
    if (ending->releasePermit) ending->releasePermit(ending->permitID);
    // The worker sees its input end, wakes what it slept and reports.
    ending->session->cancel();
    const PhysicalPanelResult result = co_await ending->session->completion();
    if (!alive(weak)) co_return RemoteJSON::Object{};
    failures = result.state == "recoveryUnknown" && result.recoveryFailures.empty() ? ending->session->initial().panels
                                                                                     : result.recoveryFailures;
  }
  // The monitors are awake before the agent's display goes.
  manager()->closeAll(peer);
  closingUUID_.reset();
  recoveryFailures_ = failures;
  if (!failures.empty()) {
    (void)RemoteAgentModeRecovery{std::string(RemoteAgentModeRecovery::required), failures, std::nullopt}.save(
        environment_.recoveryURL());
  } else if (ending) {
    clearRecoveryMarker();
  }
  recovering_ = false;
  co_return projection(false, std::nullopt, std::nullopt, failures);
}

QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> RemoteAgentModeController::stop(RemoteExecutionContext context,
                                                                                      platform::TaskContext task) {
  (void)task;
  const Weak weak = lifetime_;
  const std::optional<RemoteWorkDisplayOwner> owner = active_ ? std::optional(active_->owner) : pendingOwner_;
  if (owner && (owner->peer != context.peer || owner->sessionID != context.authorizationID ||
                owner->scope != context.scope)) {
    co_return Unexpected{RemoteError(RemoteFailure::forbidden)};
  }
  auto record = co_await close(context.peer);
  auto* self = alive(weak);
  if (!self) co_return Unexpected{RemoteError(RemoteFailure::offline)};
  if (!self->recoveryFailures_.empty() ||
      RemoteAgentModeRecovery::read(self->environment_.recoveryURL()).state != RemoteAgentModeRecovery::clear) {
    co_return Unexpected{RemoteError(RemoteFailure::indeterminate)};
  }
  co_return record;
}

// ---- Capture --------------------------------------------------------------

QCoro::Task<Expected<std::optional<RemoteAgentModeController::WorkCapture>, RemoteError>>
RemoteAgentModeController::capture(std::string uuid, RemoteExecutionContext context, platform::TaskContext task) {
  const Weak weak = lifetime_;
  if (active_ && uuid == active_->target.observation.displayUUID) {
    const Active session = *active_;
    const auto profile = RemotePhysicalPanelProvider::readLocalProfile(environment_.panels);
    if (!profile) co_return Unexpected{agentModeFailure(profile.error())};
    if (auto matched = allTargetsMatch(*profile, session.target.allocation.displayID); !matched) {
      co_return Unexpected{matched.error()};
    }
    if (session.owner.peer != context.peer || session.owner.sessionID != context.authorizationID) {
      co_return Unexpected{RemoteError(RemoteFailure::forbidden)};
    }
    const RemoteExecutionContext validation = context.validationCopy();
    auto captured = co_await RemoteWorkDisplayActions::capture(manager(), session.target.sessionID, session.owner,
                                                               std::move(context), task);
    if (!captured) co_return Unexpected{captured.error()};
    const RemoteWorkDisplayTarget target = session.target;
    co_return std::optional<WorkCapture>(WorkCapture{std::move(*captured), liveCheck(weak, target, validation)});
  }
  if (closingUUID_ && *closingUUID_ == uuid) co_return Unexpected{RemoteError(RemoteFailure::expired)};
  const auto work = RemoteWorkDisplayLocalProfile::read(environment_.workProfileURL());
  if (work && work->displayUUID == uuid) co_return Unexpected{RemoteError(RemoteFailure::expired)};
  co_return std::optional<WorkCapture>();
}

QCoro::Task<Expected<void, RemoteError>> RemoteAgentModeController::validateCapture(RemoteWorkDisplayTarget target,
                                                                                    RemoteExecutionContext context,
                                                                                    platform::TaskContext task) {
  const Weak weak = lifetime_;
  if (!active_ || active_->target != target || active_->owner.peer != context.peer ||
      active_->owner.sessionID != context.authorizationID) {
    co_return Unexpected{RemoteError(RemoteFailure::expired)};
  }
  const auto profile = RemotePhysicalPanelProvider::readLocalProfile(environment_.panels);
  if (!profile) co_return Unexpected{agentModeFailure(profile.error())};
  if (auto matched = allTargetsMatch(*profile, target.allocation.displayID); !matched) {
    co_return Unexpected{matched.error()};
  }
  auto validated = co_await manager()->validate(target, std::move(context), std::move(task));
  if (!validated) co_return validated;
  auto* self = alive(weak);
  if (!self || !self->active_ || self->active_->target != target) {
    co_return Unexpected{RemoteError(RemoteFailure::expired)};
  }
  co_return Expected<void, RemoteError>{};
}

}  // namespace tw
