#include "app/displays/display_off_requests.hpp"

#include <utility>

#include "controller/model/quorvane_model.hpp"
#include "controller/settings/display_settings_model.hpp"

namespace tw {

bool DisplayOffRequests::modelBusy(QuorvaneModel& model) {
  if (model.busy.get() || model.processingDeskRequest || model.isRestoringLayout.get()) return true;
  DisplaySettingsModel& settings = model.displaySettings();
  return settings.isBusy() || settings.previewActive() || settings.hasPendingOperation() || settings.isRecovering();
}

QCoro::Task<Expected<RPCResponse, AllMacDisplaySleepOperation::RPCFailure>> DisplayOffRequests::modelRPC(
    QPointer<QuorvaneModel> model, std::string address, RPCRequest request, platform::TaskContext context) {
  using RPCFailure = AllMacDisplaySleepOperation::RPCFailure;
  if (!model || context.cancellation.isCancelled()) co_return Unexpected{RPCFailure::cancellation()};
  const ControlContext control;
  auto reply = co_await model->rpc(std::move(address), std::move(request), control);
  if (!reply) co_return Unexpected{RPCFailure::failure(QuorvaneError(reply.error().errorDescription()))};
  co_return std::move(*reply);
}

}  // namespace tw
