#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/mac/displays/displays.hpp"

namespace tw::platform {

class DistributedCenter;

// One item in the menu bar's status area: a square button that may be
// visible or not. The user can drag it out of the menu bar (and back), and
// every change of its visibility, the program's own included, is told to the
// observers at once, on the main thread, before `setVisible` returns. A left
// mouse-down on the button calls the action with the input's uptime in
// seconds. Main thread only.
class StatusItem {
 public:
  using VisibilityObserver = std::function<void(bool visible)>;
  using Action = std::function<void(double timestamp)>;

  // The square item's side in points, as the menu bar draws it.
  static constexpr double side = 24;

  // An item that nothing outside the process reaches (tests drive it).
  explicit StatusItem(bool visible, bool hasButton = true);
  ~StatusItem();
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  // Installs an item in this Mac's status bar; it is removed when the value
  // ends. The simulated Mac's `statusitem remove|restore|click` reach it as
  // the user's drag out of (or into) the menu bar, or a click.
  static std::unique_ptr<StatusItem> install(bool visible);

  bool isVisible() const { return visible_; }
  // Changes the visibility; observers hear of every change.
  void setVisible(bool visible);
  void observeVisibility(VisibilityObserver observer);

  // An item without a button shows nothing and takes no clicks.
  bool hasButton() const { return hasButton_; }
  // The button's rectangle in global points (origin at the top left of the
  // main display); none without a button or while hidden.
  std::optional<DisplayBounds> buttonFrame() const;
  void setAction(Action action) { action_ = std::move(action); }
  // A left mouse-down on the button at `timestamp`.
  void click(double timestamp);

 private:
  bool visible_;
  const bool hasButton_;
  std::vector<VisibilityObserver> observers_;
  Action action_;
  std::unique_ptr<DistributedCenter> center_;
};

}  // namespace tw::platform
