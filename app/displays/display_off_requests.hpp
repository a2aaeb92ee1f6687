#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <string>

#include "platform/runtime/tasks/task_context.hpp"
#include "rpc/operations/all_mac_display_sleep_operation.hpp"

namespace tw {

class QuorvaneModel;

// The display-off operation's requests through the central model, as the
// delegate's display-off commands and the status menu's fallback send them.
struct DisplayOffRequests {
  // Whether a layout, desk or display-settings operation holds the central
  // model, so that display operations must wait.
  static bool modelBusy(QuorvaneModel& model);

  // One helper request to the Mac at `address` through `model`, as the
  // display-off operation sends it.
  static QCoro::Task<Expected<RPCResponse, AllMacDisplaySleepOperation::RPCFailure>> modelRPC(
      QPointer<QuorvaneModel> model, std::string address, RPCRequest request, platform::TaskContext context);
};

}  // namespace tw
