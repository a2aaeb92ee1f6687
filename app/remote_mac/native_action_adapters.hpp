#pragma once

#include <optional>

#include "dispatcher/control_device_adapters.hpp"

namespace tw {

class MonitorStatusMenu;
class NotificationDismissController;

// The application's status menu and notification dismissal as the native
// control dispatcher reaches them. The menu is held weakly: a menu that is
// gone by the time of a read or write fails it with busy, as a closed menu
// does. The dismissal controller must outlive the dispatcher. Main thread.
ControlStatusMenu controlStatusMenu(MonitorStatusMenu& menu);
ControlNotifications controlNotifications(NotificationDismissController& notifications);

}  // namespace tw
