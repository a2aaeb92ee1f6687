#pragma once

#include <qcoro/qcorotask.h>

#include "base/expected.hpp"
#include "dispatcher/native_control_dispatcher.hpp"
#include "remote/permits/remote_native_permit.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// "click", "scroll", "key" and "text". The continuation receives the
// permit issued for the command's arguments.

// One of the four input actions.
QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> inputAction(
    NativeControlDispatcher::Execution& execution, RemoteNativePermit permit);

}  // namespace tw
