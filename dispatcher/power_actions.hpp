#pragma once

#include <qcoro/qcorotask.h>

#include "base/expected.hpp"
#include "dispatcher/native_control_dispatcher.hpp"
#include "remote/protocol/remote_error.hpp"
#include "rpc/rpc_response.hpp"

namespace tw {

// "power" and "setPower". "power" receives the helper's "macPowerSettings"
// reply; "setPower" receives the execution alone, its guards passed, busy
// raised unless held, the context just refreshed.

// "power": the helper's "macPowerSettings" reply.
QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> powerAction(
    NativeControlDispatcher::Execution& execution, RPCResponse settings);

// "setPower".
QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> setPowerAction(
    NativeControlDispatcher::Execution& execution);

}  // namespace tw
