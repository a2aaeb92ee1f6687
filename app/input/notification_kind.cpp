#include "app/input/notification_kind.hpp"

namespace tw {

std::optional<NotificationKind> notificationKind(std::string_view subrole) {
  if (subrole == "AXNotificationCenterAlert" || subrole == "AXNotificationCenterBanner") {
    return NotificationKind::single;
  }
  if (subrole == "AXNotificationCenterAlertStack" || subrole == "AXNotificationCenterBannerStack") {
    return NotificationKind::stack;
  }
  return std::nullopt;
}

}  // namespace tw
