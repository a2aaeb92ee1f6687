#pragma once

#include <qcoro/qcorotask.h>

#include <vector>

#include "base/expected.hpp"
#include "dispatcher/action_arguments.hpp"
#include "dispatcher/control_device_adapters.hpp"
#include "dispatcher/native_control_dispatcher.hpp"
#include "monitors/monitor_control_state.hpp"
#include "remote/permits/remote_native_permit.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// "monitorControls" and "setMonitorControl". "monitorControls" receives the
// rows the status menu read; "setMonitorControl" the menu, the write read from
// the arguments and its permit.

// "monitorControls": the menu's rows.
QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> monitorControlsAction(
    NativeControlDispatcher::Execution& execution, std::vector<MonitorControlState> rows);

// "setMonitorControl".
QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> setMonitorControlAction(
    NativeControlDispatcher::Execution& execution, ControlStatusMenu menu, MonitorControlWrite write,
    RemoteNativePermit permit);

}  // namespace tw
