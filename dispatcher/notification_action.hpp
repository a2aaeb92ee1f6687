#pragma once

#include <qcoro/qcorotask.h>

#include "base/expected.hpp"
#include "dispatcher/control_device_adapters.hpp"
#include "dispatcher/native_control_dispatcher.hpp"
#include "remote/permits/remote_native_permit.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// "dismissNotifications". The continuation receives the notification
// controller and the permit issued for the action.

// "dismissNotifications".
QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> dismissNotificationsAction(
    NativeControlDispatcher::Execution& execution, ControlNotifications notifications, RemoteNativePermit permit);

}  // namespace tw
