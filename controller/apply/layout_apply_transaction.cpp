#include "controller/apply/layout_apply_transaction.hpp"

#include <chrono>
#include <utility>

namespace tw {

LayoutApplyTransaction::LayoutApplyTransaction(LayoutApplyRequest given, ControlContext caller,
                                               const platform::Clock& time)
    : request(std::move(given)),
      context(std::move(caller)),
      clock(time),
      trace(intent(request), request.screens, time),
      startedUptime(std::chrono::duration<double>(time.uptime()).count()) {}

std::string LayoutApplyTransaction::intent(const LayoutApplyRequest& request) {
  if (request.temporaryConnectionRepair) return "connection-repair";
  return request.remember ? "explicit" : "restore";
}

}  // namespace tw
