#include "platform/mac/apps/status_item.hpp"

#include <algorithm>
#include <chrono>

#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/sim/state/announcements.hpp"

namespace tw::platform {

namespace {

// Where the menu bar puts the item: near the right end of the main display's
// top edge, as the first of the status items.
constexpr double kStatusItemRightInset = 160;

}  // namespace

StatusItem::StatusItem(bool visible, bool hasButton) : visible_(visible), hasButton_(hasButton) {}

StatusItem::~StatusItem() = default;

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

void StatusItem::setVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  // An observer may add observers; tell the ones registered now.
  const auto observers = observers_;
  for (const auto& observer : observers) observer(visible);
}

void StatusItem::observeVisibility(VisibilityObserver observer) { observers_.push_back(std::move(observer)); }

std::optional<DisplayBounds> StatusItem::buttonFrame() const {
  if (!hasButton_ || !visible_) return std::nullopt;
  double width = 0;
  for (const auto& screen : Displays::system().screens()) {
    width = screen.frame.width;  // the first screen is the main display
    break;
  }
  return DisplayBounds{std::max(0.0, width - kStatusItemRightInset), 0, side, side};
}

void StatusItem::click(double timestamp) {
  if (!hasButton_ || !visible_ || !action_) return;
  action_(timestamp);
}

}  // namespace tw::platform
