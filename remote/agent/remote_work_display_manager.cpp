#include "remote/agent/remote_work_display_manager.hpp"

#include <QTimer>
#include <algorithm>
#include <utility>

#include "base/uuid_text.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"

namespace tw {
namespace {

using platform::Clock;
using platform::ClockDeadline;

RemoteError managerFailure(RemoteFailure code) { return RemoteError(code); }

// UUID texts compare as UUIDs, letter case aside; a text that is not one
// reads as nothing, and nothing equals only nothing.
std::optional<std::string> uuidValue(const std::optional<std::string>& text) {
  return text ? lowerCaseUuid(*text) : std::nullopt;
}

ClockDeadline earlierDeadline(const ClockDeadline& a, const ClockDeadline& b) {
  return {std::min(a.wall, b.wall), std::min(a.uptime, b.uptime)};
}

// The earlier of now + `leaseSeconds` and the context's `expiresAt`, on the
// wall clock, with the same span kept on the uptime so that a step of the
// wall clock cannot stretch it.
ClockDeadline sessionDeadline(const Clock& clock, int64_t expiresAt, int64_t leaseSeconds) {
  const Clock::Nanoseconds wallNow = clock.wallNow();
  const Clock::Nanoseconds leaseEnd = wallNow + std::chrono::seconds(leaseSeconds);
  Clock::Nanoseconds wall = leaseEnd;
  // Compared in seconds first: an `expiresAt` far out would overflow nanoseconds.
  if (expiresAt <= std::chrono::duration_cast<std::chrono::seconds>(leaseEnd).count()) {
    wall = std::min(leaseEnd, Clock::Nanoseconds(std::chrono::seconds(std::max<int64_t>(expiresAt, 0))));
  }
  return {wall, clock.uptime() + (wall - wallNow)};
}

// Sleeps until either scale of `deadline` is reached (not at all once it
// has): true then, false when `cancellation` came first.
QCoro::Task<bool> sleepUntil(const Clock& clock, ClockDeadline deadline, platform::CancellationToken cancellation) {
  while (!deadline.passed(clock)) {
    const auto left = std::min(deadline.uptime - clock.uptime(), deadline.wall - clock.wallNow());
    auto sleep = platform::ClockSleep::until(clock, clock.uptime() + left, cancellation);
    const bool slept = co_await std::move(sleep);
    if (!slept) co_return false;
  }
  co_return !cancellation.isCancelled();
}

// The binding a publication plan made for this work display must describe
// exactly the configuration being started.
Expected<void, RemoteError> matchesBinding(const ControlWorkPublicationBinding& binding,
                                           const RemoteWorkDisplayConfiguration& configuration) {
  if (auto valid = binding.validate(); !valid) return valid;
  const ControlWorkPublicationIdentity& identity = binding.identity;
  const RemoteWorkDisplayHardwareIdentity hardware = configuration.hardwareIdentity();
  const bool same = uuidValue(binding.expectedAllocationToken) == uuidValue(configuration.expectedAllocationToken) &&
                    uuidValue(identity.configurationIdentity) == uuidValue(configuration.identity) &&
                    identity.vendor == hardware.vendor && identity.product == hardware.product &&
                    identity.serial == hardware.serial && identity.width == configuration.width &&
                    identity.height == configuration.height;
  if (!same) return Unexpected{managerFailure(RemoteFailure::forbidden)};
  return {};
}

// The system lists exactly the display that was made and asked for.
bool listedAsAsked(const RemoteWorkDisplayObservation& observation, const RemoteWorkDisplayAllocation& allocation,
                const RemoteWorkDisplayConfiguration& configuration,
                const std::optional<ControlWorkPublicationBinding>& binding) {
  return observation.displayID == allocation.displayID &&
         observation.hardwareIdentity == configuration.hardwareIdentity() && isUuidText(observation.displayUUID) &&
         observation.hasFiniteBounds() && observation.bounds.width == configuration.width &&
         observation.bounds.height == configuration.height &&
         (!binding || binding->identity.expectedWorkUUID == observation.displayUUID);
}

// Whether the start's context still holds, asked afresh on its own copy.
QCoro::Task<bool> contextStillCurrent(RemoteExecutionContext context) {
  auto current = co_await context.requireCurrent(platform::TaskContext());
  co_return current.hasValue();
}

void cancelTask(std::optional<platform::CancellationToken>& task) {
  if (auto token = std::exchange(task, std::nullopt)) token->cancel();
}

}  // namespace

RemoteWorkDisplayManager::RemoteWorkDisplayManager(std::shared_ptr<RemoteWorkDisplayProvider> provider,
                                                   LocalConsent localConsent, CurrentConsole currentConsole,
                                                   const platform::Clock& clock)
    : provider_(std::move(provider)),
      localConsent_(std::move(localConsent)),
      currentConsole_(std::move(currentConsole)),
      clock_(clock) {}

RemoteWorkDisplayManager::~RemoteWorkDisplayManager() {
  lifetime_.reset();
  cancelTask(watchdog_);
  cancelTask(expiry_);
  cancelTask(pendingExpiry_);
  if (auto allocation = std::exchange(pendingAllocation_, std::nullopt)) provider_->destroy(*allocation);
  if (auto session = std::exchange(active_, std::nullopt)) provider_->destroy(session->target.allocation);
}

RemoteWorkDisplayManager* RemoteWorkDisplayManager::alive(const Weak& weak) {
  const auto lifetime = weak.lock();
  return lifetime ? lifetime->manager : nullptr;
}

RemoteWorkDisplayEligibility RemoteWorkDisplayManager::eligibility() const {
  if (!localConsent_()) return {false, "localWorkDisplayConsentRequired"};
  if (!currentConsole_().permitsGUI()) return {false, "unlockedOwnerConsoleRequired"};
  return provider_->eligibility();
}

std::optional<RemoteWorkDisplayTarget> RemoteWorkDisplayManager::activeTarget() const {
  if (!active_) return std::nullopt;
  return active_->target;
}

QCoro::Task<Expected<void, RemoteError>> RemoteWorkDisplayManager::require(RemoteWorkDisplayOwner owner,
                                                                           RemoteExecutionContext context,
                                                                           platform::TaskContext task) {
  const Weak weak = lifetime_;
  if (owner.sessionID.empty() || owner.peer != context.peer || owner.scope != context.scope) {
    co_return Unexpected{managerFailure(RemoteFailure::forbidden)};
  }
  auto current = co_await context.requireCurrent(task);
  if (!current) co_return current;
  if (!alive(weak)) co_return Unexpected{managerFailure(RemoteFailure::offline)};
  if (!localConsent_() || !owner.scope.permitsGUI() || currentConsole_() != owner.scope) {
    co_return Unexpected{managerFailure(RemoteFailure::authenticationRequired)};
  }
  co_return Expected<void, RemoteError>();
}

void RemoteWorkDisplayManager::clearPending() {
  pending_.reset();
  cancelTask(pendingExpiry_);
  if (auto allocation = std::exchange(pendingAllocation_, std::nullopt)) provider_->destroy(*allocation);
}

void RemoteWorkDisplayManager::cancelPending(const std::string& ticket) {
  if (pending_ == ticket) clearPending();
}

QCoro::Task<Expected<void, RemoteError>> RemoteWorkDisplayManager::requirePending(RemoteWorkDisplayOwner owner,
                                                                                  RemoteExecutionContext context,
                                                                                  std::string ticket,
                                                                                  platform::TaskContext task) {
  const Weak weak = lifetime_;
  // A start cancelled while its authority is being asked lets go of its
  // display at once, not only when the answer comes. Cancelling runs this
  // inside `cancel()`, so it only queues the work on this loop.
  const uint64_t hook = task.cancellation.onCancel([weak, ticket] {
    QTimer::singleShot(0, [weak, ticket] {
      if (auto* manager = alive(weak)) manager->cancelPending(ticket);
    });
  });
  auto required = co_await require(std::move(owner), std::move(context), task);
  task.cancellation.removeOnCancel(hook);
  if (!required) co_return required;
  if (!alive(weak)) co_return Unexpected{managerFailure(RemoteFailure::offline)};
  if (pending_ != ticket) co_return Unexpected{managerFailure(RemoteFailure::expired)};
  co_return Expected<void, RemoteError>();
}

QCoro::Task<Expected<RemoteWorkDisplayTarget, RemoteError>> RemoteWorkDisplayManager::start(
    RemoteWorkDisplayConfiguration configuration, RemoteWorkDisplayOwner owner, RemoteExecutionContext context,
    int64_t leaseSeconds, CreationAdmission creationAdmission, platform::TaskContext task) {
  const bool wellFormed =
      configuration.valid() && isUuidText(configuration.identity) &&
      (!configuration.expectedAllocationToken || isUuidText(*configuration.expectedAllocationToken));
  if (!wellFormed || leaseSeconds < minimumLeaseSeconds || leaseSeconds > maximumLeaseSeconds) {
    co_return Unexpected{managerFailure(RemoteFailure::protocolError)};
  }
  if (active_ || pending_) co_return Unexpected{managerFailure(RemoteFailure::busy)};
  auto ticket = platform::crypto::randomUuid();
  if (!ticket) co_return Unexpected{RemoteError(RemoteError::Platform{ticket.error()})};

  const Weak weak = lifetime_;
  pending_ = *ticket;
  auto started = co_await createAndObserve(std::move(configuration), std::move(owner), std::move(context),
                                           leaseSeconds, std::move(creationAdmission), *ticket, std::move(task));
  // However the start ended, what it made and still holds goes, unless
  // another operation cleared it already (and may have started anew).
  if (auto* manager = alive(weak); manager && manager->pending_ == *ticket) manager->clearPending();
  co_return started;
}

QCoro::Task<Expected<RemoteWorkDisplayTarget, RemoteError>> RemoteWorkDisplayManager::createAndObserve(
    RemoteWorkDisplayConfiguration configuration, RemoteWorkDisplayOwner owner, RemoteExecutionContext context,
    int64_t leaseSeconds, CreationAdmission creationAdmission, std::string ticket, platform::TaskContext task) {
  const Weak weak = lifetime_;
  auto admitted = co_await requirePending(owner, context, ticket, task);
  if (!admitted) co_return Unexpected{admitted.error()};
  if (!provider_->eligibility().available) co_return Unexpected{managerFailure(RemoteFailure::unsupported)};

  std::optional<ControlWorkPublicationBinding> binding;
  if (context.publicationPlan && context.publicationPlan->work) {
    binding = *context.publicationPlan->work;
    if (auto matched = matchesBinding(*binding, configuration); !matched) co_return Unexpected{matched.error()};
  }

  auto allocation = create(configuration, creationAdmission);
  if (!allocation) co_return Unexpected{allocation.error()};
  pendingAllocation_ = *allocation;
  if (configuration.expectedAllocationToken &&
      uuidValue(configuration.expectedAllocationToken) != lowerCaseUuid(allocation->token)) {
    co_return Unexpected{managerFailure(RemoteFailure::conflict)};
  }

  const ClockDeadline deadline = sessionDeadline(clock_, context.expiresAt, leaseSeconds);
  const ClockDeadline window = earlierDeadline(ClockDeadline::after(clock_, observationWindow), deadline);
  pendingExpiry_ = platform::CancellationToken();
  runPendingExpiry(weak, &clock_, window, *pendingExpiry_, ticket);

  for (;;) {
    auto checking = requirePending(owner, context, ticket, task);
    auto current = co_await std::move(checking);
    if (!current) co_return Unexpected{current.error()};
    if (deadline.passed(clock_)) co_return Unexpected{managerFailure(RemoteFailure::expired)};
    auto observed = provider_->observe(*allocation);
    if (!observed) co_return Unexpected{RemoteError(observed.error())};
    if (*observed) {
      if (!listedAsAsked(**observed, *allocation, configuration, binding)) {
        co_return Unexpected{managerFailure(RemoteFailure::conflict)};
      }
      co_return activate({"", owner, *allocation, configuration, **observed}, deadline, context);
    }
    if (window.passed(clock_)) co_return Unexpected{managerFailure(RemoteFailure::indeterminate)};
    auto pause = platform::ClockSleep::forDuration(clock_, observationInterval, task.cancellation);
    const bool slept = co_await std::move(pause);
    if (!alive(weak)) co_return Unexpected{managerFailure(RemoteFailure::offline)};
    if (!slept) co_return Unexpected{RemoteError(RemoteError::Cancelled{})};
  }
}

Expected<RemoteWorkDisplayAllocation, RemoteError> RemoteWorkDisplayManager::create(
    const RemoteWorkDisplayConfiguration& configuration, const CreationAdmission& creationAdmission) {
  if (creationAdmission) {
    auto first = creationAdmission(std::nullopt);
    if (!first) return Unexpected{first.error()};
  }
  // The provider speaks only in remote failures; the admission's own error
  // is kept here and passed on whole.
  std::optional<RemoteError> refusal;
  const RemoteWorkDisplayAdmission admission =
      [&](const std::optional<RemoteWorkDisplayAllocation>& allocation) -> Expected<void, RemoteFailure> {
    if (!creationAdmission) return {};
    auto admitted = creationAdmission(allocation);
    if (admitted) return {};
    refusal = admitted.error();
    return Unexpected{admitted.error().failure().value_or(RemoteFailure::indeterminate)};
  };
  auto allocation = provider_->create(configuration, admission);
  if (!allocation) return Unexpected{refusal.value_or(RemoteError(allocation.error()))};
  return *allocation;
}

Expected<RemoteWorkDisplayTarget, RemoteError> RemoteWorkDisplayManager::activate(
    RemoteWorkDisplayTarget target, platform::ClockDeadline deadline, const RemoteExecutionContext& context) {
  auto sessionID = platform::crypto::randomUuid(platform::crypto::LetterCase::lower);
  if (!sessionID) return Unexpected{RemoteError(RemoteError::Platform{sessionID.error()})};
  target.sessionID = *sessionID;
  active_ = Active{target, deadline, [context] { return contextStillCurrent(context); }};
  // The display belongs to the session now.
  pendingAllocation_.reset();
  cancelTask(pendingExpiry_);
  startWatchdog();
  return target;
}

void RemoteWorkDisplayManager::startWatchdog() {
  cancelTask(watchdog_);
  cancelTask(expiry_);
  if (active_) {
    expiry_ = platform::CancellationToken();
    runExpiry(lifetime_, &clock_, active_->deadline, *expiry_, active_->target.sessionID);
  }
  watchdog_ = platform::CancellationToken();
  runWatchdog(lifetime_, &clock_, *watchdog_);
}

void RemoteWorkDisplayManager::expire(const std::string& sessionID) {
  if (active_ && active_->target.sessionID == sessionID) clearActive();
}

bool RemoteWorkDisplayManager::checkLifetime(const Active& session, bool authorized) {
  if (!active_) return false;
  // A newer session: the next pass looks at that one.
  if (active_->target.sessionID != session.target.sessionID) return true;
  if (authorized && localConsent_() && !session.deadline.passed(clock_) &&
      currentConsole_() == session.target.owner.scope && stillListed(session.target)) {
    return true;
  }
  clearActive();
  return false;
}

void RemoteWorkDisplayManager::clearActive() {
  auto session = std::exchange(active_, std::nullopt);
  cancelTask(watchdog_);
  cancelTask(expiry_);
  if (session) provider_->destroy(session->target.allocation);
}

bool RemoteWorkDisplayManager::stillListed(const RemoteWorkDisplayTarget& target) {
  const auto observed = provider_->observe(target.allocation);
  return observed && *observed && **observed == target.observation;
}

QCoro::Task<Expected<RemoteWorkDisplayTarget, RemoteError>> RemoteWorkDisplayManager::target(
    std::string sessionID, RemoteWorkDisplayOwner owner, RemoteExecutionContext context, platform::TaskContext task) {
  const Weak weak = lifetime_;
  auto required = co_await require(owner, context, task);
  if (!alive(weak)) co_return Unexpected{managerFailure(RemoteFailure::offline)};
  if (!required) {
    // A rightful owner whose authority, consent or console lapsed loses its
    // display at its next use.
    if (active_ && active_->target.owner == owner && owner.peer == context.peer && owner.scope == context.scope) {
      clearActive();
    }
    co_return Unexpected{required.error()};
  }
  if (!active_ || active_->target.owner != owner || active_->target.sessionID != sessionID) {
    co_return Unexpected{managerFailure(RemoteFailure::expired)};
  }
  if (!active_->deadline.passed(clock_) && stillListed(active_->target)) {
    // Made here as a copy: QCoro moves from an lvalue of another type that
    // is co_returned, which would empty the session's own target.
    co_return Expected<RemoteWorkDisplayTarget, RemoteError>(active_->target);
  }
  clearActive();
  co_return Unexpected{managerFailure(RemoteFailure::expired)};
}

Expected<void, RemoteError> RemoteWorkDisplayManager::confirmForBody(const RemoteWorkDisplayTarget& target,
                                                                     const RemoteWorkDisplayOwner& owner) {
  if (!active_ || active_->target != target || !localConsent_() || currentConsole_() != owner.scope) {
    return Unexpected{managerFailure(RemoteFailure::expired)};
  }
  return {};
}

QCoro::Task<Expected<void, RemoteError>> RemoteWorkDisplayManager::validate(RemoteWorkDisplayTarget target,
                                                                            RemoteExecutionContext context,
                                                                            platform::TaskContext task) {
  auto current = co_await this->target(target.sessionID, target.owner, std::move(context), std::move(task));
  if (!current) co_return Unexpected{current.error()};
  if (*current != target) co_return Unexpected{managerFailure(RemoteFailure::expired)};
  co_return Expected<void, RemoteError>();
}

Expected<void, RemoteError> RemoteWorkDisplayManager::close(const std::string& sessionID,
                                                            const RemoteWorkDisplayOwner& owner) {
  if (!active_) return {};
  if (active_->target.owner != owner || active_->target.sessionID != sessionID) {
    return Unexpected{managerFailure(RemoteFailure::forbidden)};
  }
  clearActive();
  return {};
}

void RemoteWorkDisplayManager::closeAll(const std::optional<std::string>& peer) {
  clearPending();
  if (active_ && (!peer || *peer == active_->target.owner.peer)) clearActive();
}

QCoro::Task<> RemoteWorkDisplayManager::runPendingExpiry(Weak weak, const platform::Clock* clock,
                                                         platform::ClockDeadline end,
                                                         platform::CancellationToken cancellation,
                                                         std::string ticket) {
  const bool reached = co_await sleepUntil(*clock, end, cancellation);
  if (!reached) co_return;
  if (auto* manager = alive(weak)) manager->cancelPending(ticket);
}

QCoro::Task<> RemoteWorkDisplayManager::runExpiry(Weak weak, const platform::Clock* clock,
                                                  platform::ClockDeadline deadline,
                                                  platform::CancellationToken cancellation, std::string sessionID) {
  const bool reached = co_await sleepUntil(*clock, deadline, cancellation);
  if (!reached) co_return;
  if (auto* manager = alive(weak)) manager->expire(sessionID);
}

QCoro::Task<> RemoteWorkDisplayManager::runWatchdog(Weak weak, const platform::Clock* clock,
                                                    platform::CancellationToken cancellation) {
  if (cancellation.isCancelled()) co_return;
  for (;;) {
    auto pause = platform::ClockSleep::forDuration(*clock, watchdogInterval, cancellation);
    const bool slept = co_await std::move(pause);
    if (!slept) co_return;
    auto* manager = alive(weak);
    if (!manager || !manager->active_) co_return;
    const Active session = *manager->active_;
    // The authority is asked with the manager free for other operations; the
    // check that follows reads the active session afresh.
    auto asking = session.stillAuthorized();
    const bool authorized = co_await std::move(asking);
    manager = alive(weak);
    if (!manager) co_return;
    const bool keep = manager->checkLifetime(session, authorized);
    if (!keep || cancellation.isCancelled()) co_return;
  }
}

}  // namespace tw
