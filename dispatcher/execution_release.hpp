#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <functional>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "controller/model/model_error.hpp"
#include "remote/authority/remote_control_task_scope.hpp"
#include "rpc/rpc_request.hpp"

namespace tw {

class QuorvaneModel;

// The claims an execution holds on the central model, given back at its end.
// Everything here runs on the main thread, where the model lives.

// Clears the model's remote transaction only when it is still `transaction`:
// the native request, the commit admission, the profile target and the
// transaction's id, then the desk request flag and `busy`, in that order. An
// empty `transaction`, or a model that now carries another one or none,
// changes nothing: another execution's transaction stays in place.
void releaseTransaction(const std::optional<std::string>& transaction, QuorvaneModel& owner);

// Sets `busy` back to false, only when this execution raised it.
void lowerBusy(bool raised, QuorvaneModel& owner);

// The commit admission an execution installs while it prepares a command
// that needs approval: it always fails with busy, so that the model commits
// nothing before the prepared command runs.
std::function<Expected<void, ModelError>()> commitRefusal();

// The request that withdraws an accepted display settings preview: the
// operation "cancelDisplaySettings" and the preview's token, nothing else.
RPCRequest displaySettingsCancel(std::string token);

// Sends `displaySettingsCancel(token)` to this Mac's helper through the
// model's own request routing under the execution's control context, and
// waits for it. Its outcome, reply or failure, is ignored: the rollback
// never replaces the error that caused it.
QCoro::Task<> rollBackDisplaySettings(QPointer<QuorvaneModel> owner, std::string token, ControlContext control);

}  // namespace tw
