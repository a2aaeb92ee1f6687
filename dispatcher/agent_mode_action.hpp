#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>

#include "base/expected.hpp"
#include "dispatcher/native_control_dispatcher.hpp"
#include "remote/permits/remote_native_permit.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// "setAgentMode". Turning it off receives the status record the agent
// controller's stop answered; turning it on receives the lease length read
// from the arguments and the permit issued with the profile guard.

// "setAgentMode" with "enabled" false: the stop's status record, unchanged.
QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> agentModeStopAction(
    NativeControlDispatcher::Execution& execution, RemoteJSON::Object stopped);

// "setAgentMode" with "enabled" true: the start's status record, or its
// failure unchanged. `permit` is the execution's own, so the common exit
// removes its lease; the permit the start issues for the work display it
// makes is the controller's, given back through the execution's
// releasePermit once the session ends.
QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> agentModeStartAction(
    NativeControlDispatcher::Execution& execution, int64_t leaseSeconds, RemoteNativePermit permit);

}  // namespace tw
