#pragma once

#include <functional>

namespace tw {

class MonitorStatusMenu;
class NotificationDismissController;
class QuorvaneModel;

// What the delegate hands a service that runs native actions on behalf of
// others (the local agent broker, remote control): the central model, the
// gate that says whether native actions may run now, the status menu if
// there is one, and the controller that closes notifications.
struct NativeActionServices {
  using Allowed = std::function<bool()>;
  using Menu = std::function<MonitorStatusMenu*()>;

  QuorvaneModel& owner;
  Allowed allowed;
  Menu menu;
  NotificationDismissController& notifications;
};

}  // namespace tw
