#include "dispatcher/notification_action.hpp"

namespace tw {

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> dismissNotificationsAction(
    NativeControlDispatcher::Execution& execution, ControlNotifications notifications, RemoteNativePermit permit) {
  (void)execution;
  (void)notifications;
  (void)permit;
  co_return Unexpected{RemoteError(RemoteFailure::unsupported)};
}

}  // namespace tw
