#include "app/remote_mac/native_action_adapters.hpp"

#include <QPointer>
#include <utility>

#include "app/status_menu/monitor_status_menu.hpp"
#include "app/input/notification_dismiss_controller.hpp"

namespace tw {
namespace {

QCoro::Task<Expected<std::vector<MonitorControlState>, RemoteError>> readThrough(QPointer<MonitorStatusMenu> menu) {
  if (!menu) co_return Unexpected{RemoteError(RemoteFailure::busy)};
  auto reading = menu->remoteRead();
  auto read = co_await reading;
  if (!read) co_return Unexpected{ControlStatusMenu::remoteError(read.error())};
  co_return std::move(*read);
}

QCoro::Task<Expected<double, RemoteError>> writeThrough(QPointer<MonitorStatusMenu> menu, std::string uuid,
                                                        double expected, double desired, bool volume,
                                                        ControlStatusMenu::Admission admission) {
  if (!menu) co_return Unexpected{RemoteError(RemoteFailure::busy)};
  auto writing = menu->remoteWrite(std::move(uuid), expected, desired, volume,
                                   ControlStatusMenu::monitorAdmission(std::move(admission)));
  auto written = co_await writing;
  if (!written) co_return Unexpected{ControlStatusMenu::remoteError(written.error())};
  co_return *written;
}

QCoro::Task<Expected<ControlNotifications::Report, RemoteError>> dismissThrough(
    NotificationDismissController* notifications, ControlNotifications::Admission admission) {
  auto requesting = notifications->remoteRequest(std::move(admission));
  auto report = co_await requesting;
  if (!report) co_return Unexpected{RemoteError(report.error())};
  co_return ControlNotifications::Report{report->succeeded, report->dismissedCount};
}

}  // namespace

ControlStatusMenu controlStatusMenu(MonitorStatusMenu& menu) {
  const QPointer<MonitorStatusMenu> weak(&menu);
  ControlStatusMenu adapted;
  adapted.remoteRead = [weak] { return readThrough(weak); };
  adapted.remoteWrite = [weak](std::string uuid, double expected, double desired, bool volume,
                               ControlStatusMenu::Admission admission) {
    return writeThrough(weak, std::move(uuid), expected, desired, volume, std::move(admission));
  };
  return adapted;
}

ControlNotifications controlNotifications(NotificationDismissController& notifications) {
  ControlNotifications adapted;
  adapted.remoteRequest = [controller = &notifications](ControlNotifications::Admission admission) {
    return dismissThrough(controller, std::move(admission));
  };
  return adapted;
}

}  // namespace tw
