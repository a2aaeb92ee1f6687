#pragma once

#include <qcoro/qcorotask.h>

#include "base/expected.hpp"
#include "dispatcher/native_control_dispatcher.hpp"
#include "remote/protocol/remote_error.hpp"
#include "rpc/rpc_response.hpp"

namespace tw {

// "rotation" and "setRotation". Each receives the helper's reply: to the
// "screenRotation" read, or to the permitted "changeScreenRotation" write
// (busy raised by the routing unless held).

// "rotation": the helper's "screenRotation" reply.
QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> rotationAction(
    NativeControlDispatcher::Execution& execution, RPCResponse rotation);

// "setRotation": the helper's reply to the rotation write.
QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> setRotationAction(
    NativeControlDispatcher::Execution& execution, RPCResponse written);

}  // namespace tw
