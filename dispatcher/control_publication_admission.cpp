#include "dispatcher/control_publication_admission.hpp"

#include <algorithm>
#include <chrono>

#include "controller/model/quorvane_model.hpp"
#include "desk/desk_storage.hpp"
#include "dispatcher/control_error_mapping.hpp"
#include "dispatcher/execution_release.hpp"
#include "remote/checks/control_shared_grant_check.hpp"
#include "remote/control/control_publication_plan.hpp"

namespace tw {

namespace {

Unexpected<RemoteError> admissionFailure(RemoteFailure failure) { return Unexpected{RemoteError(failure)}; }

template <class Needed, class Granted>
bool allGranted(const Needed& needed, const Granted& granted) {
  return std::all_of(needed.begin(), needed.end(),
                     [&](const auto& name) { return granted.contains(typename Granted::key_type(name)); });
}

// Every display the owner sees connected on this Mac, whoever else's
// displays the grant names besides.
bool coversThisMac(const ControlSharedGrant& grant, const QuorvaneModel& owner) {
  return std::all_of(owner.screens->begin(), owner.screens->end(), [&](const Screen& screen) {
    if (!screen.isConnected()) return true;
    const auto address = owner.addresses.find(screen.device);
    return address == owner.addresses.end() || !address->second.empty() || grant.screens.contains(screen.id());
  });
}

}  // namespace

Expected<void, RemoteError> requirePublicationGrant(const RemoteCommand& command, const RemoteExecutionContext& context,
                                                    const QuorvaneModel& owner, const platform::Clock& clock) {
  const auto forbidden = [] { return admissionFailure(RemoteFailure::forbidden); };
  if (!context.sharedGrant) return forbidden();
  const ControlSharedGrant& grant = *context.sharedGrant;
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow()).count();
  if (grant.expiresAt && now >= *grant.expiresAt) return forbidden();
  if (!grant.actions.contains(command.action) || grant.screens.empty()) return forbidden();
  if (!allGranted(ControlPublicationPlan::geometryEffects(), grant.publications)) return forbidden();
  if (!allGranted(publicationSharedReads(command.action), grant.reads)) return forbidden();
  if (grant.actorID != context.authorizationID) return forbidden();
  if (!context.consentGeneration || *context.consentGeneration != grant.consentGeneration) return forbidden();
  if (!ControlSharedGrantCheck::storageMatches(grant, owner.storage)) return forbidden();
  if (grant.profileName != owner.profileName.get()) return forbidden();
  if (!coversThisMac(grant, owner)) return forbidden();
  if (command.action == "setAgentMode" && !grant.workIdentity) return forbidden();
  return {};
}

QCoro::Task<Expected<ControlPublicationAdmitted, RemoteError>> admitPublication(RemoteCommand command,
                                                                                RemoteExecutionContext context,
                                                                                QPointer<QuorvaneModel> owner,
                                                                                ControlPublicationAdmission admission) {
  if (!owner) co_return admissionFailure(RemoteFailure::offline);
  if (auto granted = requirePublicationGrant(command, context, *owner, *admission.sources.clock); !granted) {
    co_return Unexpected{granted.error()};
  }
  if (!admission.allowed || !admission.allowed()) co_return admissionFailure(RemoteFailure::busy);
  if (!admission.deskAvailable || !admission.deskAvailable()) co_return admissionFailure(RemoteFailure::busy);
  if (owner->remoteTransactionID) co_return admissionFailure(RemoteFailure::busy);
  const auto& token = admission.sources.control.token;
  if (!token || !token->active()) co_return admissionFailure(RemoteFailure::expired);

  // From here on the transaction is the execution's, and its exit gives it
  // back whichever way the admission ends.
  const std::string transaction = token->id();
  owner->remoteTransactionID = transaction;
  owner->processingDeskRequest = true;
  owner->busy = true;
  admission.hold(transaction);

  const DeskStorage store(owner->storage, DeskStorage::defaultNotifier(), *owner->environment().clock);
  auto target = store.captureProfileTarget(owner->profileName.get());
  if (!target) co_return Unexpected{controlError(target.error())};
  owner->remoteProfileTarget = std::move(*target);
  owner->remoteCommitAdmission = commitRefusal();

  auto making = publicationContext(std::move(command), std::move(context), owner, std::move(admission.sources));
  auto published = co_await std::move(making);
  if (!published) co_return Unexpected{published.error()};
  // A desk path of the model may have given the transaction away meanwhile.
  if (!owner || owner->remoteTransactionID != transaction) co_return admissionFailure(RemoteFailure::expired);
  co_return ControlPublicationAdmitted{std::move(*published), transaction};
}

}  // namespace tw
