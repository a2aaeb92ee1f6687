// The status item on the simulated Mac: what a person does to it in the menu
// bar (dragging it out or back, clicking it) arrives as announcements on the
// Mac's bus.

#include "platform/mac/apps/status_item.hpp"

#include <chrono>

#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/sim/state/announcements.hpp"

namespace tw::platform {

std::unique_ptr<StatusItem> StatusItem::install(bool visible) {
  auto item = std::make_unique<StatusItem>(visible);
  auto bus = notificationBusFolder();
  if (!bus) return item;
  item->center_ = std::make_unique<DistributedCenter>(*bus);
  StatusItem* const raw = item.get();
  // The centre ends with the item, and with it every delivery.
  (void)item->center_->observe(sim::kStatusItemAnnouncement, [raw](const DistributedNotification& notification) {
    const auto found = notification.userInfo.find("event");
    if (found == notification.userInfo.end() || !found->is_string()) return;
    const std::string event = found->get<std::string>();
    if (event == "remove") {
      raw->setVisible(false);
    } else if (event == "restore") {
      raw->setVisible(true);
    } else if (event == "click") {
      raw->click(std::chrono::duration<double>(Clock::system().uptime()).count());
    }
  });
  return item;
}

}  // namespace tw::platform
