#include "dispatcher/monitor_actions.hpp"

#include <cmath>
#include <utility>

#include "dispatcher/result_encoders.hpp"

namespace tw {

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> monitorControlsAction(
    NativeControlDispatcher::Execution& execution, std::vector<MonitorControlState> rows) {
  auto refreshing = execution.current(execution.context);
  if (auto refreshed = co_await std::move(refreshing); !refreshed) co_return Unexpected{refreshed.error()};
  auto entries = monitorEntries(rows);
  if (!entries) co_return Unexpected{entries.error()};
  co_return NativeControlDispatcher::Result{{"monitors", std::move(*entries)}};
}

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> setMonitorControlAction(
    NativeControlDispatcher::Execution& execution, ControlStatusMenu menu, MonitorControlWrite write,
    RemoteNativePermit permit) {
  // The menu runs the admission right before the display changes, so the
  // permit is checked again once the write has started.
  auto writing =
      menu.remoteWrite(write.displayUUID, write.expected, write.desired, write.volume(), execution.deviceAdmission(permit));
  auto level = co_await std::move(writing);
  if (!level) co_return Unexpected{level.error()};
  auto refreshing = execution.current(execution.context);
  if (auto refreshed = co_await std::move(refreshing); !refreshed) co_return Unexpected{refreshed.error()};
  // A level JSON cannot carry never becomes a result.
  if (!std::isfinite(*level)) co_return Unexpected{RemoteError(RemoteFailure::indeterminate)};
  co_return NativeControlDispatcher::Result{
      {"displayUUID", std::move(write.displayUUID)}, {"field", std::move(write.field)}, {"value", *level}};
}

}  // namespace tw
