#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/clock/clock_deadline.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"
#include "platform/runtime/tasks/task_context.hpp"
#include "remote/agent/remote_work_display_provider.hpp"
#include "remote/agent/remote_work_display_records.hpp"
#include "remote/host/remote_execution_context.hpp"
#include "remote/native/remote_profile_guard.hpp"

namespace tw {

// Owns at most one virtual work display on this Mac: makes it through the
// provider, waits until the system lists it with exactly the identity and
// size asked for, hands out its target, checks display, authority and
// console again on every use, and removes it when its lease ends, its
// authority, the local consent or the console lapses, the display changes
// or vanishes, or its owner closes it.
//
// The manager lives on the thread of its owner's event loop and is used
// only there. Its operations are coroutines on that loop, and every provider
// call runs between two suspensions, so nothing else touches the manager
// between them: that is all the exclusion it needs. The suspensions are the
// authority checks, the 20 ms polls of `start` and the awaits of `target`
// inside `perform` and `validate`; any other operation may run at them,
// which is why `start` checks its ticket after every authority check and
// `perform` checks that its session is still the active one before the body.
//
// Three background tasks (the observation window's end, the session's
// deadline, the 100 ms lifetime watchdog) hold the manager weakly and end
// once it is gone. Every display the manager made is destroyed exactly once:
// when the pending start is cleared, when the session ends, or when the
// manager goes away. An operation that resumes after the manager is gone
// fails `offline`.
class RemoteWorkDisplayManager {
 public:
  // True while the person at this Mac has approved the work display.
  using LocalConsent = std::function<bool()>;
  using CurrentConsole = std::function<RemoteConsoleScope()>;
  // Asked before creation with no allocation, then with the allocation the
  // provider made; the lease it gives is let go at once.
  using CreationAdmission = std::function<Expected<std::optional<RemoteProfileGuard::Lease>, RemoteError>(
      const std::optional<RemoteWorkDisplayAllocation>&)>;
  template <class T>
  using Body = std::function<Expected<T, RemoteError>(const RemoteWorkDisplayTarget&)>;

  static constexpr int64_t minimumLeaseSeconds = 1;
  static constexpr int64_t maximumLeaseSeconds = 300;
  static constexpr std::chrono::seconds observationWindow{3};
  static constexpr std::chrono::milliseconds observationInterval{20};
  static constexpr std::chrono::milliseconds watchdogInterval{100};

  // `clock` gives the deadlines and the sleeps; it must outlive the manager.
  RemoteWorkDisplayManager(std::shared_ptr<RemoteWorkDisplayProvider> provider, LocalConsent localConsent,
                           CurrentConsole currentConsole, const platform::Clock& clock = platform::Clock::system());
  // Stops the background tasks and destroys the pending and the active
  // display.
  ~RemoteWorkDisplayManager();

  RemoteWorkDisplayManager(const RemoteWorkDisplayManager&) = delete;
  RemoteWorkDisplayManager& operator=(const RemoteWorkDisplayManager&) = delete;

  // "localWorkDisplayConsentRequired" without local consent,
  // "unlockedOwnerConsoleRequired" on a console that permits no GUI work,
  // else the provider's own answer.
  RemoteWorkDisplayEligibility eligibility() const;

  // Makes a work display for `owner` and returns its target once the system
  // lists it as asked. protocolError for an invalid configuration (a size
  // out of bounds, an identity or expected token that is not a UUID) or a
  // lease outside 1...300 s; busy while a start is pending or a session is
  // active; unsupported when the provider cannot make displays; forbidden for
  // a publication binding of the context that does not match; conflict for
  // an allocation with another token or a listing that differs; expired once
  // the start was cleared meanwhile or its deadline passed; indeterminate
  // when the display is not listed within 3 s; the task's cancellation
  // failure when it is cancelled in a poll. A failing start leaves no
  // display behind. The session ends no later than `leaseSeconds` from now
  // and the context's `expiresAt`.
  QCoro::Task<Expected<RemoteWorkDisplayTarget, RemoteError>> start(RemoteWorkDisplayConfiguration configuration,
                                                                     RemoteWorkDisplayOwner owner,
                                                                     RemoteExecutionContext context,
                                                                     int64_t leaseSeconds,
                                                                     CreationAdmission creationAdmission,
                                                                     platform::TaskContext task);

  // The active session's target, after the owner's authority and the
  // display were checked again. A rightful owner whose authority, consent or
  // console lapsed loses its session with the failure; expired for no
  // session or another owner or session (which is left alone), and for a
  // session past its deadline or whose display changed or vanished (which
  // ends).
  QCoro::Task<Expected<RemoteWorkDisplayTarget, RemoteError>> target(std::string sessionID,
                                                                      RemoteWorkDisplayOwner owner,
                                                                      RemoteExecutionContext context,
                                                                      platform::TaskContext task);

  // Runs `body` on the session's target, synchronously and only when the
  // session `target` found is still the active one with consent and the
  // owner's console unchanged (else expired). Failures of `target` and of
  // the body are passed on.
  template <class T>
  QCoro::Task<Expected<T, RemoteError>> perform(std::string sessionID, RemoteWorkDisplayOwner owner,
                                                RemoteExecutionContext context, Body<T> body,
                                                platform::TaskContext task);

  // Whether `target` is still exactly the active session's: the failure of
  // `target`, or expired when the session is another one now.
  QCoro::Task<Expected<void, RemoteError>> validate(RemoteWorkDisplayTarget target, RemoteExecutionContext context,
                                                    platform::TaskContext task);

  // Ends the owner's session; nothing without a session, forbidden (and the
  // session stays) for another owner or session.
  Expected<void, RemoteError> close(const std::string& sessionID, const RemoteWorkDisplayOwner& owner);

  // Clears a pending start (which then fails expired), and ends the active
  // session when `peer` is absent or is its owner's peer.
  void closeAll(const std::optional<std::string>& peer);

  // What is live now, for the callers that report it.
  std::optional<RemoteWorkDisplayTarget> activeTarget() const;
  bool hasPendingStart() const { return pending_.has_value(); }

 private:
  struct Active {
    RemoteWorkDisplayTarget target;
    platform::ClockDeadline deadline;
    std::function<QCoro::Task<bool>()> stillAuthorized;
  };
  // The weak handle the tasks and suspended operations hold: it expires with
  // the manager.
  struct Lifetime {
    RemoteWorkDisplayManager* manager;
  };
  using Weak = std::weak_ptr<Lifetime>;
  static RemoteWorkDisplayManager* alive(const Weak& weak);

  QCoro::Task<Expected<void, RemoteError>> require(RemoteWorkDisplayOwner owner, RemoteExecutionContext context,
                                                   platform::TaskContext task);
  void clearPending();
  void cancelPending(const std::string& ticket);
  QCoro::Task<Expected<void, RemoteError>> requirePending(RemoteWorkDisplayOwner owner,
                                                          RemoteExecutionContext context, std::string ticket,
                                                          platform::TaskContext task);
  // Steps of `start` after the ticket is set; `start` clears what they left.
  QCoro::Task<Expected<RemoteWorkDisplayTarget, RemoteError>> createAndObserve(
      RemoteWorkDisplayConfiguration configuration, RemoteWorkDisplayOwner owner, RemoteExecutionContext context,
      int64_t leaseSeconds, CreationAdmission creationAdmission, std::string ticket, platform::TaskContext task);
  Expected<RemoteWorkDisplayAllocation, RemoteError> create(const RemoteWorkDisplayConfiguration& configuration,
                                                            const CreationAdmission& creationAdmission);
  Expected<RemoteWorkDisplayTarget, RemoteError> activate(RemoteWorkDisplayTarget target,
                                                          platform::ClockDeadline deadline,
                                                          const RemoteExecutionContext& context);
  void startWatchdog();
  void expire(const std::string& sessionID);
  bool checkLifetime(const Active& session, bool authorized);
  void clearActive();
  // The display of `target` is listed exactly as it was at activation.
  bool stillListed(const RemoteWorkDisplayTarget& target);
  // The check between `target` and the body of `perform`, with no
  // suspension between them.
  Expected<void, RemoteError> confirmForBody(const RemoteWorkDisplayTarget& target,
                                             const RemoteWorkDisplayOwner& owner);

  static QCoro::Task<> runPendingExpiry(Weak weak, const platform::Clock* clock, platform::ClockDeadline end,
                                        platform::CancellationToken cancellation, std::string ticket);
  static QCoro::Task<> runExpiry(Weak weak, const platform::Clock* clock, platform::ClockDeadline deadline,
                                 platform::CancellationToken cancellation, std::string sessionID);
  static QCoro::Task<> runWatchdog(Weak weak, const platform::Clock* clock, platform::CancellationToken cancellation);

  std::shared_ptr<RemoteWorkDisplayProvider> provider_;
  LocalConsent localConsent_;
  CurrentConsole currentConsole_;
  const platform::Clock& clock_;
  std::optional<Active> active_;
  std::optional<std::string> pending_;
  std::optional<RemoteWorkDisplayAllocation> pendingAllocation_;
  std::optional<platform::CancellationToken> pendingExpiry_;
  std::optional<platform::CancellationToken> watchdog_;
  std::optional<platform::CancellationToken> expiry_;
  std::shared_ptr<Lifetime> lifetime_ = std::make_shared<Lifetime>(Lifetime{this});
};

template <class T>
QCoro::Task<Expected<T, RemoteError>> RemoteWorkDisplayManager::perform(std::string sessionID,
                                                                        RemoteWorkDisplayOwner owner,
                                                                        RemoteExecutionContext context, Body<T> body,
                                                                        platform::TaskContext task) {
  const Weak weak = lifetime_;
  auto found = co_await target(std::move(sessionID), owner, std::move(context), std::move(task));
  if (!found) co_return Unexpected{found.error()};
  if (!alive(weak)) co_return Unexpected{RemoteError(RemoteFailure::offline)};
  if (auto confirmed = confirmForBody(*found, owner); !confirmed) co_return Unexpected{confirmed.error()};
  co_return body(*found);
}

}  // namespace tw
