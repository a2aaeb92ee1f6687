#include "controller/model/settings_owner_binding.hpp"

#include "controller/model/quorvane_model.hpp"

namespace tw {

QCoro::Task<Expected<RPCResponse, HelperFailure>> SettingsOwnerBinding::rpc(std::string address, RPCRequest request,
                                                                            ControlContext context) {
  auto reply = co_await model_.rpc(std::move(address), std::move(request), std::move(context));
  if (!reply) co_return Unexpected{std::move(reply.error().failure)};
  co_return std::move(*reply);
}

const std::filesystem::path& SettingsOwnerBinding::storage() const { return model_.storage; }

bool SettingsOwnerBinding::isSettingsClient() const { return model_.isSettingsClient; }

const std::vector<Screen>& SettingsOwnerBinding::screens() const { return model_.screens.get(); }

const std::map<std::string, std::string>& SettingsOwnerBinding::addresses() const { return model_.addresses; }

const std::vector<Peer>& SettingsOwnerBinding::peers() const { return model_.peers.get(); }

std::optional<std::string> SettingsOwnerBinding::selection() const { return model_.selection.get(); }

std::optional<std::string> SettingsOwnerBinding::coordinatorAddress() const { return model_.coordinatorAddress; }

const std::map<std::string, std::string>& SettingsOwnerBinding::aliases() const { return model_.aliases.get(); }

std::optional<std::string> SettingsOwnerBinding::sharedRevision() const { return model_.sharedRevision; }

QCoro::Task<Expected<void, HelperFailure>> SettingsOwnerBinding::synchronizeDesk(ControlContext context) {
  auto read = co_await model_.synchronizeDesk(std::move(context));
  if (!read) co_return Unexpected{std::move(read.error().failure)};
  co_return Expected<void, HelperFailure>{};
}

QCoro::Task<> SettingsOwnerBinding::processDeskRequests(ControlContext context) {
  co_await model_.processDeskRequests(std::move(context));
}

bool SettingsOwnerBinding::busy() const { return model_.busy; }

void SettingsOwnerBinding::setBusy(bool busy) { model_.busy = busy; }

void SettingsOwnerBinding::takeBusyForPreview() {
  model_.busy = true;
  ++model_.revision;
  model_.error = std::nullopt;
}

QCoro::Task<> SettingsOwnerBinding::localDisplaySettingsChanged(ControlContext context) {
  co_await model_.localDisplaySettingsChanged(std::move(context));
}

bool SettingsOwnerBinding::processingDeskRequest() const { return model_.processingDeskRequest; }

std::optional<std::string> SettingsOwnerBinding::remoteTransactionID() const { return model_.remoteTransactionID; }

bool SettingsOwnerBinding::editingLocked(const ControlContext& context) const { return model_.editingLocked(context); }

bool SettingsOwnerBinding::hasRemoteNativeRequest() const { return static_cast<bool>(model_.remoteNativeRequest); }

std::function<Expected<void, HelperFailure>()> SettingsOwnerBinding::remoteCommitAdmission() const {
  if (!model_.remoteCommitAdmission) return {};
  return [check = model_.remoteCommitAdmission]() -> Expected<void, HelperFailure> {
    auto admitted = check();
    if (!admitted) return Unexpected{std::move(admitted.error().failure)};
    return {};
  };
}

std::optional<DeskProfileTarget> SettingsOwnerBinding::remoteProfileTarget() const { return model_.remoteProfileTarget; }

void SettingsOwnerBinding::setRemoteProfileTarget(std::optional<DeskProfileTarget> target) {
  model_.remoteProfileTarget = std::move(target);
}

std::shared_ptr<OperationTiming> SettingsOwnerBinding::activeDeskTiming() const { return model_.activeDeskTiming; }

std::optional<Profile> SettingsOwnerBinding::committedProfile() { return model_.committedProfile(); }

const std::set<std::string>& SettingsOwnerBinding::sharedCapabilities() const { return model_.sharedCapabilities; }

bool SettingsOwnerBinding::layoutPreservesTarget() const { return model_.observationMonitor.preservesTarget(); }

void SettingsOwnerBinding::noteNativeTopologyTransition() { model_.noteNativeTopologyTransition(); }

void SettingsOwnerBinding::prepareResolutionSlider(const std::vector<std::map<std::string, DisplayModeOption>>& stops) {
  model_.prepareResolutionSlider(stops);
}

void SettingsOwnerBinding::clearResolutionPreview() { model_.clearResolutionPreview(); }

void SettingsOwnerBinding::finishResolutionPreview(bool succeeded) { model_.finishResolutionPreview(succeeded); }

DebugFlightRecorder& SettingsOwnerBinding::recorder() const { return *model_.environment().recorder; }

const platform::Clock& SettingsOwnerBinding::clock() const { return *model_.environment().clock; }

}  // namespace tw
