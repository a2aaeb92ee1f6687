// The rollback of a layout apply: every applied step is restored on its Mac,
// the last first and one at a time, the draft returns to where it was, and
// the failure is published with the restores that failed. When a restore
// failed, the records stay on their Macs and nothing is queued for
// discarding: the message asks the user to check those Macs.

#include <string>
#include <utility>
#include <vector>

#include "controller/apply/layout_apply_phases.hpp"
#include "rpc/operation_names.hpp"

namespace tw::LayoutApplyPhases {
namespace {

std::string rollbackMessage(const std::string& failure, const std::vector<std::string>& restoreFailures) {
  if (restoreFailures.empty()) return failure;
  std::string message = failure + "\n복원 확인 필요: ";
  for (size_t i = 0; i < restoreFailures.size(); ++i) {
    if (i > 0) message += "\n";
    message += restoreFailures[i];
  }
  return message;
}

}  // namespace

QCoro::Task<> rollBack(QuorvaneModel& model, LayoutApplyTransaction& transaction, ModelError error) {
  const std::string failure = error.errorDescription();
  transaction.trace.stage("rollback");

  std::vector<std::string> restoreFailures;
  const auto& steps = transaction.appliedSteps;
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    RPCRequest request;
    request.operation = std::string(HelperOperations::restore);
    request.token = step->token;
    auto reply = co_await model.rpc(step->address, std::move(request), transaction.context);
    if (!reply) restoreFailures.push_back(reply.error().errorDescription());
  }
  if (!steps.empty() && restoreFailures.empty()) {
    co_await model.finishTransactions(steps, transaction.context);
    if (transaction.reread) (void)model.accept(*transaction.reread, false, observedNow(transaction));
  }

  const auto& saved = transaction.saved;
  model.screens = saved.screens;
  model.baseline = saved.baseline;
  model.baselineAliases = saved.baselineAliases;
  model.deferredDisplayEdits = saved.deferredDisplayEdits;
  model.canvasBounds = saved.canvasBounds;
  model.zoom = saved.zoom;
  model.updateDirty();
  model.error = rollbackMessage(failure, restoreFailures);
  model.status = std::string("적용이 완료되지 않았습니다. 현재 상태를 확인해 주세요.");
  transaction.trace.finish(model.storage, false, failure, restoreFailures);
  model.busy = false;
  recordExit(model, transaction);
}

}  // namespace tw::LayoutApplyPhases
