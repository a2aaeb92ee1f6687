#include "dispatcher/monitor_actions.hpp"

namespace tw {

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> monitorControlsAction(
    NativeControlDispatcher::Execution& execution, std::vector<MonitorControlState> rows) {
  (void)execution;
  (void)rows;
  co_return Unexpected{RemoteError(RemoteFailure::unsupported)};
}

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> setMonitorControlAction(
    NativeControlDispatcher::Execution& execution, ControlStatusMenu menu, MonitorControlWrite write,
    RemoteNativePermit permit) {
  (void)execution;
  (void)menu;
  (void)write;
  (void)permit;
  co_return Unexpected{RemoteError(RemoteFailure::unsupported)};
}

}  // namespace tw
