#include "dispatcher/notification_action.hpp"

#include <utility>

namespace tw {

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> dismissNotificationsAction(
    NativeControlDispatcher::Execution& execution, ControlNotifications notifications, RemoteNativePermit permit) {
  // The controller asks the admission on its own queue, before the pass and
  // after it; the admission holds its own copy of the permit.
  auto requesting = notifications.remoteRequest(execution.dismissalAdmission(permit));
  auto report = co_await std::move(requesting);
  if (!report) co_return Unexpected{report.error()};
  auto refreshing = execution.current(execution.context);
  const auto refreshed = co_await std::move(refreshing);
  // A pass that did not succeed may have dismissed some notifications before
  // it was refused, so it stays indeterminate even where the refusal also
  // shows in the context (secure input on leaves no unlocked console). The
  // report's message stays here: it is the controller's text for the person
  // at this Mac, not an answer for the caller.
  if (!report->succeeded) co_return Unexpected{RemoteError(RemoteFailure::indeterminate)};
  if (!refreshed) co_return Unexpected{refreshed.error()};
  // "remaining" is always 0: the controller does not count what it left.
  co_return NativeControlDispatcher::Result{{"dismissed", report->dismissedCount}, {"remaining", 0}};
}

}  // namespace tw
