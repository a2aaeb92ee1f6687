#pragma once

#include <qcoro/qcorotask.h>

#include "base/expected.hpp"
#include "dispatcher/native_control_dispatcher.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// The dispatcher's action step: chooses what to do by the command's action
// name, reads and checks the arguments that action needs, applies its own
// guards and makes its first call (an immediate answer, a helper request, a
// permit, or a call into the agent controller, the status menu, the
// notification controller or the capture buffer), then hands over to the
// action family's continuation. Both routes into it, with and without a held
// publication transaction, run the same cases in the same order; an action
// outside the command schema is unsupported. Runs on the main thread.
QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> routeAction(
    NativeControlDispatcher::Execution& execution);

}  // namespace tw
