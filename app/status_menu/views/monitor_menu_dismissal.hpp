#pragma once

#include <QPointF>
#include <QPointer>
#include <QWindow>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/mac/input/global_event_monitors.hpp"

class QObject;
class QQuickItem;

namespace tw {

// One input that may end the controls popover: a mouse-down in a window of
// this application (`window` set, `position` in its coordinates), a
// mouse-down bound for another application (no window), or a key-down.
struct MonitorMenuEvent {
  enum class Kind { mouseDown, keyDown };
  Kind kind = Kind::mouseDown;
  QPointer<QWindow> window;
  QPointF position;
  int key = 0;            // Qt's key code of a key-down
  double timestamp = 0;   // seconds of the system's uptime
};

// Watches for the inputs that end the controls popover: a mouse-down outside
// it, here or in another application, the Escape key, and this application
// leaving the active state. Each `start` fires at most once: firing stops
// every watcher first, so nothing it installed acts afterwards. Main thread
// only; needs the GUI application object.
class MonitorMenuDismissal {
 public:
  using Event = MonitorMenuEvent;
  using Contains = std::function<bool(const Event& event)>;
  using Dismiss = std::function<void(std::optional<Event> event)>;
  using RegisterGlobal = std::function<std::unique_ptr<platform::GlobalEventMonitor>(
      uint64_t mask, platform::GlobalEventMonitors::Handler handler)>;

  // `registerGlobal` installs the monitor of other applications' mouse-downs;
  // by default the system's, which needs no permission.
  explicit MonitorMenuDismissal(RegisterGlobal registerGlobal = systemGlobalMonitor());
  // Removes whatever is installed without calling `dismiss`.
  ~MonitorMenuDismissal();
  MonitorMenuDismissal(const MonitorMenuDismissal&) = delete;
  MonitorMenuDismissal& operator=(const MonitorMenuDismissal&) = delete;

  // Replaces any earlier watchers: from now on the first mouse-down for
  // which `contains` is false, Escape (which goes no further) or leaving the
  // active state calls `dismiss` once, with the event (none for leaving).
  void start(Contains contains, Dismiss dismiss);
  // Removes every watcher and forgets `dismiss`.
  void stop();

  int64_t generation() const { return generation_; }
  bool started() const { return dismiss_ != nullptr; }

  // Whether a mouse-down lies inside the popover: on `anchor` (when it is in
  // the event's window), in `contentWindow`, or in a window whose chain of
  // transient parents reaches `contentWindow`.
  static bool contains(const Event& event, const QWindow* contentWindow, const QQuickItem* anchor);

  static RegisterGlobal systemGlobalMonitor();

 private:
  class LocalMonitor;

  void fire(std::optional<Event> event);

  RegisterGlobal registerGlobal_;
  std::unique_ptr<LocalMonitor> localMonitor_;  // also receives the resign notice
  std::unique_ptr<platform::GlobalEventMonitor> globalMonitor_;
  std::shared_ptr<MonitorMenuDismissal*> self_;  // what the handlers hold: cleared on teardown
  int64_t generation_ = 0;
  Contains contains_;
  Dismiss dismiss_;
};

}  // namespace tw
