#pragma once

#include <qcoro/qcorotask.h>

#include "base/expected.hpp"
#include "dispatcher/action_arguments.hpp"
#include "dispatcher/native_control_dispatcher.hpp"
#include "remote/protocol/remote_error.hpp"
#include "rpc/rpc_response.hpp"

namespace tw {

// "displays" and "displayModes" once the routing has the helper's reply.
// Each continuation receives the execution and the helper's answer to the
// routing's request ("snapshot", "displaySettings"), with the page asked for.

// "displays": the helper's "snapshot" reply.
QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> displaysAction(
    NativeControlDispatcher::Execution& execution, RPCResponse snapshot);

// "displayModes": the page read from the arguments and the helper's "displaySettings" reply.
QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> displayModesAction(
    NativeControlDispatcher::Execution& execution, DisplayModesPage page, RPCResponse settings);

}  // namespace tw
