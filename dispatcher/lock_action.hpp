#pragma once

#include <qcoro/qcorotask.h>

#include "base/expected.hpp"
#include "dispatcher/native_control_dispatcher.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// "lock", once the routing has closed agent mode for every peer. The
// continuation receives the execution alone.

// "lock".
QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> lockAction(
    NativeControlDispatcher::Execution& execution);

}  // namespace tw
