#include "dispatcher/execution_release.hpp"

#include "controller/model/quorvane_model.hpp"

namespace tw {

void releaseTransaction(const std::optional<std::string>& transaction, QuorvaneModel& owner) {
  if (!transaction || owner.remoteTransactionID != transaction) return;
  owner.remoteNativeRequest = nullptr;
  owner.remoteCommitAdmission = nullptr;
  owner.remoteProfileTarget.reset();
  owner.remoteTransactionID.reset();
  owner.processingDeskRequest = false;
  owner.busy = false;
}

void lowerBusy(bool raised, QuorvaneModel& owner) {
  if (raised) owner.busy = false;
}

std::function<Expected<void, ModelError>()> commitRefusal() {
  return []() -> Expected<void, ModelError> { return Unexpected{ModelError(RemoteFailure::busy)}; };
}

RPCRequest displaySettingsCancel(std::string token) {
  RPCRequest request;
  request.operation = "cancelDisplaySettings";
  request.token = std::move(token);
  return request;
}

QCoro::Task<> rollBackDisplaySettings(QPointer<QuorvaneModel> owner, std::string token, ControlContext control) {
  if (!owner) co_return;
  auto cancelled = owner->rpc("", displaySettingsCancel(std::move(token)), std::move(control));
  const auto outcome = co_await cancelled;
  (void)outcome;
}

}  // namespace tw
