#pragma once

#include <qcoro/qcorotask.h>

#include "base/expected.hpp"
#include "dispatcher/native_control_dispatcher.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// "setDisplay" once the routing's guards passed and the owner's busy is
// raised (unless the execution holds the publication transaction). The
// continuation receives the execution alone; the context was just refreshed.

// "setDisplay".
QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> setDisplayAction(
    NativeControlDispatcher::Execution& execution);

}  // namespace tw
