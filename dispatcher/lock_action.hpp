#pragma once

#include <qcoro/qcorotask.h>

#include "base/expected.hpp"
#include "dispatcher/native_control_dispatcher.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// "lock", once the routing has closed agent mode for every peer: busy while
// the gate is closed (agent mode stays ended); else a permit over no
// arguments, whatever the command carries, and the lock of the working
// context's console session off the main thread, its permit checked again
// right before the lock call. {"locked": true} once the Mac confirms the
// lock within 2 s; the permit's failures, unsupported without a lock entry
// point, authenticationRequired for another session, indeterminate without
// a confirmation.
QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> lockAction(
    NativeControlDispatcher::Execution& execution);

}  // namespace tw
