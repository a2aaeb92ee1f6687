#pragma once

#include <qcoro/qcorotask.h>

#include "base/expected.hpp"
#include "dispatcher/native_control_dispatcher.hpp"
#include "remote/permits/remote_native_permit.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// "click", "scroll", "key" and "text", with the permit issued for the
// command's arguments: the events posted off the main thread with the
// command's action and arguments, the permit checked before the events are
// made and again before each one. {"posted": true}; the posting's failures
// unchanged (permission, secure input, arguments, a permit that no longer
// holds).
QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> inputAction(
    NativeControlDispatcher::Execution& execution, RemoteNativePermit permit);

}  // namespace tw
