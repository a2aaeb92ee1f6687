#include "app/shell/quorvane_app.hpp"

#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QPointer>
#include <QUuid>
#include <algorithm>
#include <initializer_list>
#include <iterator>

#include "app/common/app_presentation.hpp"
#include "app/common/background_controller.hpp"
#include "bundle/app_build_scope.hpp"
#include "bundle/app_text.hpp"
#include "bundle/app_update_gate.hpp"
#include "contracts/display_blanking_command.hpp"
#include "controller/model/quorvane_model.hpp"
#include "diagnostics/runtime_diagnostics.hpp"
#include "monitors/monitor_control_state.hpp"
#include "monitors/monitor_hardware.hpp"
#include "platform/mac/apps/application.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/files/private_directory.hpp"

namespace tw {
namespace {

using Arguments = std::vector<std::string>;

bool argumentPresent(const Arguments& arguments, std::string_view option) {
  return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
}

bool anyArgumentPresent(const Arguments& arguments, std::initializer_list<std::string_view> options) {
  return std::any_of(options.begin(), options.end(),
                     [&](std::string_view option) { return argumentPresent(arguments, option); });
}

// The action of "--display-blanking ACTION", which counts only when the
// first "--display-blanking" is the second-to-last argument.
std::optional<std::string> displayBlankingAction(const Arguments& arguments) {
  const auto first = std::find(arguments.begin(), arguments.end(), "--display-blanking");
  if (first == arguments.end() || std::distance(first, arguments.end()) != 2) return std::nullopt;
  return *std::next(first);
}

// Prints a called operation's result (its bytes, then a separate line feed)
// or its error, in the Mac's language; the exit status that follows.
int printOneShotResult(const QuorvaneAppEnvironment& environment, const Expected<std::string, QuorvaneError>& result) {
  if (!result) {
    environment.writeError(AppText::message(result.error().errorDescription()) + "\n");
    return 1;
  }
  environment.writeOutput(*result);
  environment.writeOutput("\n");
  return 0;
}

QCoro::Task<int> readMonitorControls(MonitorHardware& hardware, const QuorvaneAppEnvironment& environment) {
  auto reading = hardware.read(MonitorHardware::displays());
  const auto states = co_await reading;
  if (!states) co_return printOneShotResult(environment, Unexpected{QuorvaneError(states.error().description())});
  const auto report = monitorControlsReport(*states);
  const int status = printOneShotResult(environment, report);
  if (status != 0) co_return status;
  auto closing = hardware.close();
  co_await closing;
  co_return 0;
}

int runMonitorControlsMode(const QuorvaneAppEnvironment& environment, const QuorvaneAppHooks& hooks) {
  // A one-shot mode that needs the main loop for its task, and no display.
  static int argc = 1;
  static char name[] = "Tarnwick";
  static char* argv[] = {name, nullptr};
  std::unique_ptr<QCoreApplication> loop;
  if (!QCoreApplication::instance()) loop = std::make_unique<QCoreApplication>(argc, argv);
  platform::Application application;
  application.setActivationPolicy(platform::Application::ActivationPolicy::prohibited);
  const auto hardware = hooks.makeMonitorHardware(/*forceSoftwareDimming=*/false);
  if (!hardware) return 1;
  auto task = readMonitorControls(*hardware, environment);
  return QCoro::waitFor(task);
}

std::filesystem::path newRenderStorage(const std::string& temporaryFolder) {
  const auto uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
  return std::filesystem::path(temporaryFolder) / ("Quorvane-render-" + uuid);
}

}  // namespace

QuorvaneApp::QuorvaneApp(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}

QuorvaneApp::~QuorvaneApp() = default;

int QuorvaneApp::macSectionRequest() {
  if (!macSectionRequest_) macSectionRequest_ = argumentPresent(arguments_, "--mac-settings") ? 1 : 0;
  return *macSectionRequest_;
}

QuorvaneApp::Outcome QuorvaneApp::dispatch(const QuorvaneAppEnvironment& environment, const QuorvaneAppHooks& hooks) {
  const Arguments& arguments = environment.arguments;
  const auto present = [&](std::string_view option) { return argumentPresent(arguments, option); };
  const bool settingsClient = AppBuildScope::isSettingsClient(environment.bundle);
  const platform::DistributedCenter center(environment.busFolder, *environment.clock);
  RuntimeDiagnostics::RequestContext requestContext{center, environment.temporaryFolder,
                                                    RuntimeDiagnostics::requestedName(environment.bundle.identifier()),
                                                    *environment.clock, environment.sleep};
  const auto ended = [](int status) { return Outcome{status, nullptr}; };

  if (hooks.physicalPanelWorker && hooks.physicalPanelWorker(arguments)) return ended(0);
  if (hooks.remoteAgentConfiguration && hooks.remoteAgentConfiguration(arguments)) return ended(0);
  if (hooks.remoteMacConfiguration && hooks.remoteMacConfiguration(arguments)) return ended(0);

  // A copy started to stop or inspect the running controller must work
  // while an update holds the gate.
  if (!anyArgumentPresent(arguments, {"--quit", "--runtime-status", "--settings-runtime-status"}) &&
      AppUpdateGate::blocked(AppBuildScope::rootURL(environment.bundle))) {
    return ended(0);
  }

  if (hooks.automationEnrollment && hooks.automationEnrollment(arguments)) return ended(0);

  if (present("--hold-focus-key")) {
    if (!AppBuildScope::isBackground(environment.bundle)) {
      environment.writeError("Focus-key ownership belongs to the background controller.\n");
      return ended(1);
    }
    if (hooks.holdFocusKey) hooks.holdFocusKey();
    return ended(0);
  }

  if (present("--permission-status") && hooks.permissionStatus) {
    if (const auto result = hooks.permissionStatus()) return ended(printOneShotResult(environment, *result));
  }

  if (present("--read-monitor-controls") && hooks.makeMonitorHardware) {
    return ended(runMonitorControlsMode(environment, hooks));
  }

  if (present("--read-connection-menu") && hooks.readConnectionMenu) {
    if (settingsClient && hooks.installControllerClient) hooks.installControllerClient();
    if (const auto status = hooks.readConnectionMenu(arguments, present("--request-accessibility"))) {
      return ended(*status);
    }
  }

  if (present("--debug-flight")) {
    if (!environment.flightRecorderCompiled) {
      environment.writeError("Debug flight recorder is unavailable in this build\n");
      return ended(1);
    }
    const auto name = settingsClient ? std::optional(AppPresentation::backgroundStatus(environment.bundle)) : std::nullopt;
    return ended(printOneShotResult(environment, RuntimeDiagnostics::request(true, name, requestContext)));
  }

  if (const auto action = displayBlankingAction(arguments)) {
    return ended(printOneShotResult(environment, DisplayBlankingCommand::request(*action, requestContext)));
  }

  if (present("--runtime-status") || present("--settings-runtime-status")) {
    const auto name = settingsClient && !present("--settings-runtime-status")
                          ? std::optional(AppPresentation::backgroundStatus(environment.bundle))
                          : std::nullopt;
    return ended(printOneShotResult(environment, RuntimeDiagnostics::request(false, name, requestContext)));
  }

  if (anyArgumentPresent(arguments,
                         {"--routing-trial", "--routing-window-trial", "--routing-bridge", "--routing-live-status"})) {
    environment.writeError("Routing experiments are unavailable in this distribution.\n");
    return ended(1);
  }

  if (present("--quit")) {
    BackgroundController::stopAll(center, environment.bundle);
    return ended(0);
  }

  if (hooks.prepareWindowProcess && !hooks.prepareWindowProcess()) return ended(1);

  if (AppBuildScope::isBackground(environment.bundle)) {
    // The agent's life belongs to the background controller; without it
    // there is nothing for this process to do.
    return ended(hooks.runBackground && hooks.runBackground() ? 0 : 1);
  }

  // Role choice for the window roles.
  std::unique_ptr<QuorvaneApp> app(new QuorvaneApp(arguments));
  const bool render = present("--render");
  const bool peerMode = anyArgumentPresent(arguments, {"--inspect", "--add-peer", "--follow-peer"});
  std::optional<std::filesystem::path> storage;
  bool modelIsSettingsClient = false;
  if (render) {
    storage = newRenderStorage(environment.temporaryFolder);
    if (auto made = platform::makePrivateDirectory(storage->string()); !made) {
      environment.writeError(made.error() + "\n");
      return ended(1);
    }
  } else if (settingsClient && !peerMode) {
    if (hooks.refreshShortcuts) hooks.refreshShortcuts();
    if (hooks.installControllerClient) hooks.installControllerClient();
    modelIsSettingsClient = true;
  } else {
    if (!settingsClient && !peerMode && hooks.refreshShortcuts) hooks.refreshShortcuts();
    // The one-shot modes never wait for or displace a running controller.
    auto lease = hooks.acquireLease(/*allowSwitch=*/!peerMode);
    if (!lease) {
      const std::string& description = lease.error().errorDescription();
      // A person reads the line, as they would the alert.
      environment.writeError(AppText::message(description) + "\n");
      if (!peerMode && hooks.showAlert) hooks.showAlert(AppText::message(description));
      return ended(1);
    }
    app->controllerLease.emplace(std::move(*lease));
  }

  app->model = hooks.makeModel(storage, modelIsSettingsClient);
  if (modelIsSettingsClient && hooks.startBackground) {
    hooks.startBackground([model = QPointer<QuorvaneModel>(app->model.get())](const std::string& message) {
      if (model) model->error = std::optional<std::string>(message);
    });
  }

  for (const auto* mode : {&hooks.addPeer, &hooks.followPeer, &hooks.inspect}) {
    if (!*mode) continue;
    if (const auto status = (*mode)(*app)) return ended(*status);
  }
  if (hooks.render) {
    if (const auto status = hooks.render(*app)) return ended(*status);
  }
  return Outcome{std::nullopt, std::move(app)};
}

}  // namespace tw
