#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/mac/displays/displays.hpp"

class QObject;
class QQuickItem;
class QQuickWindow;

namespace tw {

class MonitorControls;
class QmlViewLoader;

// The two windows of the status menu, each over its own controls view: the
// popover, a frameless window under the status button that never closes
// itself, and the controls panel, a titled, closable utility window for
// when the status item is hidden. Both are hidden, never destroyed, until
// the owner ends (the panel once made, at the first `showPanel`). Main thread
// only; needs the GUI application object.
class MonitorMenuWindows {
 public:
  // The popover's delegate, told around each show and close.
  struct Delegate {
    std::function<void()> willShow;
    std::function<void()> didShow;
    std::function<void()> willClose;
    std::function<void()> didClose;
  };

  // `controls` outlives the windows, as `views` does where given: the
  // engine to make them with, or none for one of their own.
  MonitorMenuWindows(MonitorControls& controls, Delegate delegate, QmlViewLoader* views = nullptr);
  ~MonitorMenuWindows();
  MonitorMenuWindows(const MonitorMenuWindows&) = delete;
  MonitorMenuWindows& operator=(const MonitorMenuWindows&) = delete;

  // Whether this process has the GUI application object the windows need.
  static bool available();

  QmlViewLoader& loader() { return *loader_; }

  QQuickWindow* popover() const { return popover_.get(); }
  // The popover's content, made on first use: a start that never shows the
  // popover never builds its view.
  QQuickItem* popoverContent();
  bool popoverShown() const { return popoverShown_; }
  // Shows the popover centred under `anchor` (global points, origin at the
  // top left of the main display); nothing while it is shown.
  void showPopover(const platform::DisplayBounds& anchor);
  // Hides the popover; nothing unless it is shown.
  void closePopover();
  // Sizes both windows to their content's implicit size.
  void resize();

  QQuickWindow* panel() const { return panel_.get(); }
  QQuickItem* panelContent() const { return panelContent_.get(); }
  bool panelVisible() const;
  // Makes the panel on first use, centred on its screen; then shows it,
  // makes it key and brings it to the front.
  void showPanel(const std::string& title);
  void orderOutPanel();
  // Closes the panel for good.
  void closePanel();

 private:
  std::unique_ptr<QQuickItem> makeContent(QQuickWindow& window);

  MonitorControls& controls_;
  Delegate delegate_;
  std::unique_ptr<QmlViewLoader> ownLoader_;
  QmlViewLoader* loader_ = nullptr;
  std::unique_ptr<QQuickWindow> popover_;
  std::unique_ptr<QQuickItem> popoverContent_;
  bool popoverMade_ = false;
  bool popoverShown_ = false;
  std::unique_ptr<QQuickWindow> panel_;
  std::unique_ptr<QQuickItem> panelContent_;
  std::unique_ptr<QObject> panelCloseFilter_;
};

}  // namespace tw
