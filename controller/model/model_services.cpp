// Operations of the layout apply, the shared desk and
// the connection menu that other parts of the model call.
// Their behaviour comes with those features; until then each runs the
// stand-in the environment gives it, or does nothing.

#include "controller/model/quorvane_model.hpp"

namespace tw {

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
