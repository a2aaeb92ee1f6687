#include <chrono>

#include "controller/model/quorvane_model.hpp"

namespace tw {

// One coalesced pass of the connection-menu pulse: a forced connection check.
QCoro::Task<> QuorvaneModel::connectionMenuPulsePass(QPointer<QuorvaneModel> model) {
  if (!model) co_return;
  const auto seconds = std::chrono::duration<double>(model->environment_.clock->wallNow()).count();
  const ControlContext context;
  co_await model->checkConnections(Date::fromUnixSeconds(seconds), true, false, context);
}

}  // namespace tw
