// Operations of the layout apply, the shared desk and
// the connection menu that other parts of the model call.
// Their behaviour comes with those features; until then each runs the
// stand-in the environment gives it, or does nothing.

#include "controller/model/quorvane_model.hpp"

namespace tw {

QCoro::Task<bool> QuorvaneModel::apply(LayoutApplyRequest request, ControlContext context) {
  if (!environment_.services.apply) co_return false;
  co_return co_await environment_.services.apply(*this, std::move(request), std::move(context));
}

QCoro::Task<> QuorvaneModel::cleanupTransactions(ControlContext context) {
  if (environment_.services.cleanupTransactions) co_await environment_.services.cleanupTransactions(*this, context);
}

Expected<void, ModelError> QuorvaneModel::clearPendingDeskEdit() {
  if (environment_.services.clearPendingDeskEdit) return environment_.services.clearPendingDeskEdit(*this);
  return {};
}

void QuorvaneModel::noteAppliedLayout(bool explicitApply) {
  if (environment_.services.noteAppliedLayout) environment_.services.noteAppliedLayout(*this, explicitApply);
}

void QuorvaneModel::persistTransactionCleanup() {
  if (environment_.services.persistTransactionCleanup) environment_.services.persistTransactionCleanup(*this);
}

QCoro::Task<bool> QuorvaneModel::prepareForClose(ControlContext context) {
  if (!environment_.services.prepareForClose) co_return true;
  co_return co_await environment_.services.prepareForClose(*this, std::move(context));
}

QCoro::Task<> QuorvaneModel::preserveRejectedDeskDraft(PendingDeskEdit pending, ControlContext context) {
  if (environment_.services.preserveRejectedDeskDraft) {
    co_await environment_.services.preserveRejectedDeskDraft(*this, std::move(pending), std::move(context));
  }
}

QCoro::Task<> QuorvaneModel::processDeskRequests(ControlContext context) {
  if (environment_.services.processDeskRequests) co_await environment_.services.processDeskRequests(*this, context);
}

QCoro::Task<Expected<void, ModelError>> QuorvaneModel::readSharedDesk(ControlContext context) {
  if (!environment_.services.readSharedDesk) co_return Expected<void, ModelError>();
  co_return co_await environment_.services.readSharedDesk(*this, std::move(context));
}

QCoro::Task<> QuorvaneModel::reconcilePendingDeskEdit(bool cancelPending, std::optional<std::string> failureMessage,
                                                      ControlContext context) {
  if (environment_.services.reconcilePendingDeskEdit) {
    co_await environment_.services.reconcilePendingDeskEdit(*this, cancelPending, std::move(failureMessage),
                                                           std::move(context));
  }
}

QCoro::Task<Expected<void, ModelError>> QuorvaneModel::synchronizeDesk(ControlContext context) {
  if (environment_.services.synchronizeDesk) co_return co_await environment_.services.synchronizeDesk(*this, context);
  co_return co_await readSharedDesk(std::move(context));
}

}  // namespace tw
