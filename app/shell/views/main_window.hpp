#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "base/expected.hpp"

class QQuickWindow;

namespace tw {

class ApplicationScene;
class MacPowerSettingsModel;
class QmlViewLoader;
class QuorvaneDelegate;
class QuorvaneModel;

namespace platform {
class Application;
}

// The settings window: the root settings view with the arrangement editor
// as its displays section and the Mac settings page as its Mac section, over
// the window chrome, with the approval and remote connection sheets and the
// display-off alert. Its start-up task wires the application delegate to
// the model each time the window's content is shown.
struct QuorvaneMainWindow {
  QuorvaneModel& model;
  MacPowerSettingsModel& macPower;
  QuorvaneDelegate& delegate;
  int macSectionRequest = 0;
  // Opens a new window of the settings group.
  std::function<void()> openWindow;

  // Makes the window, not yet shown, with the scene's sheets, alert and
  // menu commands. Fails with the views' errors.
  Expected<std::unique_ptr<QQuickWindow>> make(QmlViewLoader& loader, ApplicationScene& scene) const;

  // The delegate's `openSettings`: brings the first window of `application`
  // that can become the main window, is no panel and has a title bar to the
  // front, or opens a new one; then activates the application.
  static std::function<void()> openSettingsAction(platform::Application& application,
                                                  std::function<void()> openWindow);

  // The start-up task: installs `openSettings`, the model, the power
  // settings and (outside a settings client) the status menu into the
  // delegate, then refreshes the model and its display settings and closes
  // routing. Ends early when the delegate or the model goes away.
  static QCoro::Task<> startUp(QPointer<QuorvaneDelegate> delegate, QPointer<QuorvaneModel> model,
                               QPointer<MacPowerSettingsModel> macPower, std::function<void()> openSettings);

  // The start-up task in two halves, for a window about to be made: the
  // first installs `openSettings` and the model into the delegate and starts
  // the desk's read before the window's views are built, so that the helper
  // answers meanwhile (none once the delegate or the model is gone); the
  // second, once the window shows, goes on from that read.
  static std::optional<QCoro::Task<>> beginStartUp(QPointer<QuorvaneDelegate> delegate, QPointer<QuorvaneModel> model,
                                                   std::function<void()> openSettings);
  static QCoro::Task<> finishStartUp(QPointer<QuorvaneDelegate> delegate, QPointer<QuorvaneModel> model,
                                     QPointer<MacPowerSettingsModel> macPower, QCoro::Task<> reading);
};

}  // namespace tw
