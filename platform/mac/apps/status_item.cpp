#include "platform/mac/apps/status_item.hpp"

#include <algorithm>

#include "platform/mac/services/distributed_center.hpp"

namespace tw::platform {

namespace {

// Where the menu bar puts the item: near the right end of the main display's
// top edge, as the first of the status items.
constexpr double kStatusItemRightInset = 160;

}  // namespace

StatusItem::StatusItem(bool visible, bool hasButton) : visible_(visible), hasButton_(hasButton) {}

StatusItem::~StatusItem() = default;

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
