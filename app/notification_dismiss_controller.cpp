#include "app/notification_dismiss_controller.hpp"

namespace tw {

void NotificationDismissController::request(Completion completion) {
  if (closed_) return;
  lastReport_ = DismissReport::failure("지원하지 않는 요청입니다.", 0);
  if (completion) completion(*lastReport_);
}

QCoro::Task<> NotificationDismissController::finish() { co_return; }

}  // namespace tw
