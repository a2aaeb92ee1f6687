// The entry of both application builds: the settings application and its
// background agent run this same program; the bundle's information
// dictionary decides the role.

#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/background_controller_host.hpp"
#include "app/common/app_presentation.hpp"
#include "app/shell/delegate_process.hpp"
#include "app/power/mac_power_settings_model.hpp"
#include "app/status_menu/monitor_status_menu.hpp"
#include "app/permissions/views/app_permissions_window.hpp"
#include "app/shell/views/application_scene.hpp"
#include "app/qml/font_preload.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/qml/quick_application.hpp"
#include "app/shell/quorvane_app.hpp"
#include "bundle/app_build_scope.hpp"
#include "controller/model/quorvane_model.hpp"
#include "links/ssh_connections.hpp"
#include "platform/mac/apps/application.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "remote_modes/remote_mac_settings_service.hpp"
#include "update/public_update_installation.hpp"

int main(int argc, char** argv) {
  using namespace tw;
  // The self-update installer claims its command lines before anything else.
  if (PublicUpdateInstallation::handle(std::vector<std::string>(argv, argv + argc))) return 0;
  const auto environment = QuorvaneAppEnvironment::standard(std::vector<std::string>(argv, argv + argc));
  auto hooks = QuorvaneAppHooks::standard();
  // Every central model reads the text-size preferences in force through the
  // remote settings, which its display settings model cannot include.
  const BackgroundController::PrepareModel prepareModel = [](QuorvaneModel& model) {
    RemoteMacSettingsService::installSavedPreferences(model);
  };
  hooks.makeModel = [make = hooks.makeModel, prepareModel](std::optional<std::filesystem::path> storage,
                                                           bool settingsClient) {
    auto model = make(std::move(storage), settingsClient);
    if (model) prepareModel(*model);
    return model;
  };
  // The status menu of the agent and of the window roles that control the desk.
  const BackgroundController::MakeMonitorMenu makeMonitorMenu = [](bool forceSoftwareDimming) {
    return std::make_unique<MonitorStatusMenu>(forceSoftwareDimming);
  };

  // Only the window roles and the agent get the GUI application object: the
  // one-shot modes run without a display.
  std::unique_ptr<QGuiApplication> gui;
  std::unique_ptr<platform::Application> application;
  // The settings window's fonts, read while the window's model is made.
  std::optional<FontPreload> fonts;
  hooks.prepareWindowProcess = [&] {
    // The one-shot modes that still take this path (rendering, which draws
    // into an image, and the peer modes, which print and end) show no
    // window, so they must work on a Mac with no display; a platform the
    // caller chose is kept.
    const bool oneShot = std::any_of(environment.arguments.begin(), environment.arguments.end(),
                                     [](const std::string& argument) {
                                       return argument == "--render" || argument == "--inspect" ||
                                              argument == "--add-peer" || argument == "--follow-peer";
                                     });
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
      if (oneShot) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
      } else if (!qEnvironmentVariableIsSet("DISPLAY") && !qEnvironmentVariableIsSet("WAYLAND_DISPLAY")) {
        // Said in one line, before Qt's own report of every platform it tried.
        std::fprintf(stderr,
                     "%s needs a display server to show its windows: none is set (DISPLAY, WAYLAND_DISPLAY); "
                     "QT_QPA_PLATFORM=offscreen runs it without one.\n",
                     std::filesystem::path(argv[0]).filename().c_str());
        return false;
      }
    }
    gui = std::make_unique<QuickApplication>(argc, argv);
    if (!oneShot && !AppBuildScope::isBackground(environment.bundle)) fonts.emplace();
    application = std::make_unique<platform::Application>();
    return true;
  };
  hooks.showAlert = [&](const std::string& message) { application->runModalAlert(message); };
  // The agent's whole life: its host and event loop, until it is granted termination.
  hooks.runBackground = [&] {
    platform::DistributedCenter center(environment.busFolder);
    return BackgroundController::Host::run(*application, center, environment.arguments, makeMonitorMenu,
                                          prepareModel) == 0;
  };

  auto outcome = QuorvaneApp::dispatch(environment, hooks);
  if (outcome.exitStatus) {
    // A one-shot mode that reached another Mac leaves its SSH master
    // connections behind otherwise, and their private folder for good.
    SSHConnections::shared().close();
    return *outcome.exitStatus;
  }

  // The window runs on the GUI loop, with the delegate of its role, until
  // termination is granted: quit requests, signals, the last window of a
  // settings client and the menu command all take the delegate's two-pass
  // path, never the loop's own quit.
  gui->setQuitOnLastWindowClosed(false);
  platform::DistributedCenter center(environment.busFolder);
  int status = 0;
  {
    QuorvaneApp& app = *outcome.app;
    // One engine makes the window's views and the status menu's, so that the
    // modules they import are read once; it outlives both.
    QmlViewLoader views;
    auto delegateEnvironment = DelegateProcess::environment(*application, center, environment.arguments);
    // "--show-permissions" and the show-window notice open this process's own panel.
    delegateEnvironment.showPermissionsWindow = [] { AppPermissionsWindow::show(); };
    delegateEnvironment.makeMonitorMenu = [&views](bool forceSoftwareDimming) {
      auto menuEnvironment = MonitorStatusMenu::Environment::system();
      menuEnvironment.views = &views;
      return std::make_unique<MonitorStatusMenu>(forceSoftwareDimming, std::move(menuEnvironment));
    };
    AppPermissionsWindow::shared().listIn(*application);
    QuorvaneDelegate delegate(std::move(delegateEnvironment));
    MacPowerSettingsModel macPower(app.model.get());
    auto sceneServices = SceneServices::standard(center);
    sceneServices.views = &views;
    ApplicationScene scene(*app.model, macPower, delegate, *application, app.macSectionRequest(),
                           AppPresentation::name(), std::move(sceneServices));
    if (auto observed = scene.closeSheetsOnQuit(center, AppPresentation::quitNotification()); !observed) {
      std::fprintf(stderr, "%s\n", observed.error().c_str());
    }
    // The window group shows its window once the delegate has launched.
    QTimer::singleShot(0, &scene, [&scene] {
      QTimer::singleShot(0, &scene, [&scene] {
        if (auto opened = scene.openWindow(); !opened) std::fprintf(stderr, "%s\n", opened.error().c_str());
      });
    });
    status = DelegateProcess::run(*application, delegate);
  }
  outcome.app.reset();
  return status;
}
