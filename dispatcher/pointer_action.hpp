#pragma once

#include <qcoro/qcorotask.h>

#include <string>

#include "base/expected.hpp"
#include "dispatcher/action_arguments.hpp"
#include "dispatcher/native_control_dispatcher.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// "movePointer". The continuation receives the target read from the
// arguments and the peer's lease generation read before the context refresh.

// "movePointer".
QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> movePointerAction(
    NativeControlDispatcher::Execution& execution, PointerTarget target, std::string generation);

}  // namespace tw
