// Operations of the layout apply, the shared desk and
// the connection menu that other parts of the model call.
// Their behaviour comes with those features; until then each runs the
// stand-in the environment gives it, or does nothing.

#include "controller/model/quorvane_model.hpp"

namespace tw {

Expected<void, ModelError> QuorvaneModel::clearPendingDeskEdit() {
  if (environment_.services.clearPendingDeskEdit) return environment_.services.clearPendingDeskEdit(*this);
  return {};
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

}  // namespace tw
