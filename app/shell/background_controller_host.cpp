#include "app/shell/background_controller_host.hpp"

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "app/permissions/app_permission_actions.hpp"
#include "app/common/app_presentation.hpp"
#include "app/shell/delegate_process.hpp"
#include "app/status_menu/monitor_status_menu.hpp"
#include "app/permissions/permission_text.hpp"
#include "bundle/app_build_scope.hpp"
#include "bundle/app_bundle.hpp"
#include "connection_menu/display_connection_accessibility.hpp"
#include "connection_menu/display_connection_error.hpp"
#include "controller/settings/display_settings_model.hpp"
#include "bundle/app_text.hpp"
#include "contracts/mac_power_contract.hpp"
#include "controller/model/quorvane_model.hpp"
#include "links/helper_session_password.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"
#include "platform/runtime/files/data_directory.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/clock/unix_seconds.hpp"

namespace tw {

namespace {

constexpr const char* kHostTerminating = "백그라운드 제어기를 종료하고 있습니다.";
constexpr const char* kHostLocalMCPPreparing = "로컬 MCP 제어기를 준비하고 있습니다.";
constexpr auto kHostClientCheckInterval = std::chrono::milliseconds(50);

Unexpected<ControllerTransportError> hostRefusal(const std::string& message) {
  return Unexpected{ControllerTransportError(QuorvaneError(message))};
}

ControllerTransportError connectionTransportError(const DisplayConnectionFailure& failure) {
  if (failure.error) return ControllerTransportError(*failure.error);
  return ControllerTransportError(QuorvaneError(failure.workspaceError));
}

// The agent's reader and driver of System Settings' display-connection menu,
// which serves its settings clients.
AppControllerService::ConnectionMenu hostConnectionMenu(bool launchSettingsIfNeeded) {
  const std::string bundleID = AppBundle::main().identifier().value_or(std::string(AppBuildScope::productionID));
  auto driver = std::make_shared<const DisplayConnectionAccessibility>(launchSettingsIfNeeded, bundleID);
  return {
      [driver]() -> ControllerTransport::Result<std::vector<DisplayConnectionEntry>> {
        auto read = co_await driver->read();
        if (!read) co_return Unexpected{connectionTransportError(read.error())};
        co_return std::move(*read);
      },
      [driver](DisplayConnectionEntry entry, std::function<void()> onRequest) -> ControllerTransport::Result<void> {
        auto toggled = co_await driver->toggle(std::move(entry), std::move(onRequest));
        if (!toggled) co_return Unexpected{connectionTransportError(toggled.error())};
        co_return {};
      },
  };
}

// A request is taken once per token and opens its pane here, in the agent
// whose own grants the pane is about. A pane that cannot be opened is told
// in an alert: the agent has no window to show it in.
void backgroundHostOpenRequested(BackgroundController::Host& host,
                                 const platform::DistributedNotification& notification) {
  const double now = platform::wallSeconds(host.clock());
  const auto permission = AppPermissionActions::consumeBackgroundRequest(notification, now);
  if (!permission) return;
  const auto& environment = host.hostEnvironment();
  const auto alert = environment.showAlert;
  AppPermissionActions::openLocally(
      *permission,
      [alert](const std::string& reported) {
        if (alert) alert(PermissionText::string("Could not open System Settings."), AppText::message(reported));
      },
      environment.permissionActions);
}

}  // namespace

BackgroundHostEnvironment::BackgroundHostEnvironment()
    : acquireLease([] { return AppControllerLease::acquire(dataDirectory().string(), /*allowSwitch=*/true); }),
      makeModel([] { return std::make_unique<QuorvaneModel>(std::nullopt, std::nullopt, std::nullopt, false); }),
      makePower([](QuorvaneModel& owner) { return std::make_unique<MacPowerSettingsModel>(&owner); }),
      makeService([](AppControllerService::RPC rpc, AppControllerService::AuthenticatedRPC authenticatedRPC,
                     AppControllerService::ConnectionChanged connectionChanged,
                     AppControllerService::LocalMCP localMCP) {
        return AppControllerService::create(std::move(rpc), std::move(authenticatedRPC), std::move(connectionChanged),
                                            std::move(localMCP), hostConnectionMenu);
      }),
      permissionRequested([](BackgroundController::Host& host, const platform::DistributedNotification& notification) {
        if (!AppPermissionActions::backgroundRequest(notification, platform::wallSeconds(host.clock()))) return;
        // A recheck notice only refreshes what the status menu shows and
        // leaves any request token untouched.
        const auto recheck = notification.userInfo.find("recheckOnly");
        if (recheck != notification.userInfo.end() && recheck->is_boolean() && recheck->get<bool>()) {
          if (host.monitorMenu) host.monitorMenu->refreshKeyboardPermission();
          return;
        }
        backgroundHostOpenRequested(host, notification);
      }),
      launchPermissionRequest([](BackgroundController::Host& host, const std::vector<std::string>& arguments) {
        if (const auto request = AppPermissionActions::backgroundLaunchRequest(arguments, host.environment().bundle)) {
          backgroundHostOpenRequested(host, *request);
        }
      }) {}

int BackgroundController::Host::run(platform::Application& application, platform::DistributedCenter& center,
                                    std::vector<std::string> arguments, MakeMonitorMenu makeMonitorMenu,
                                    PrepareModel prepareModel) {
  application.setActivationPolicy(platform::Application::ActivationPolicy::accessory);
  BackgroundHostEnvironment environment;
  if (prepareModel) {
    environment.makeModel = [make = std::move(environment.makeModel), prepare = std::move(prepareModel)] {
      auto model = make();
      if (model) prepare(*model);
      return model;
    };
  }
  environment.delegate = DelegateProcess::environment(application, center, std::move(arguments));
  environment.delegate.makeMonitorMenu = std::move(makeMonitorMenu);
  environment.showAlert = [&application](const std::string& message, const std::string& informativeText) {
    application.runModalAlert(message, informativeText);
  };
  auto host = Host::make(std::move(environment));
  if (!host) {
    std::fprintf(stderr, "%s\n", host.error().message.c_str());
    std::fflush(stderr);
    return 1;
  }
  (void)DelegateProcess::run(application, **host);
  return 0;
}

Expected<std::unique_ptr<BackgroundController::Host>, QuorvaneError> BackgroundController::Host::make(
    BackgroundHostEnvironment environment) {
  auto lease = environment.acquireLease();
  if (!lease) return Unexpected{lease.error()};
  // The lease first: no model of this desk exists while another controller runs.
  auto model = environment.makeModel();
  auto power = environment.makePower(*model);
  BackgroundHostParts parts{std::move(*lease), std::move(model), std::move(power)};
  return std::unique_ptr<Host>(new Host(std::move(parts), std::move(environment)));
}

BackgroundController::Host::Host(BackgroundHostParts parts, BackgroundHostEnvironment environment)
    : BackgroundHostParts(std::move(parts)),
      QuorvaneDelegate(environment.delegate),
      hostEnvironment_(std::move(environment)) {
  setModel(BackgroundHostParts::controllerModel.get());
  macPowerSettings = BackgroundHostParts::controllerPower.get();
  openSettings = [open = hostEnvironment_.openRootApplication] {
    if (open) open();
  };
}

void BackgroundController::Host::applicationDidFinishLaunching() {
  QuorvaneDelegate::applicationDidFinishLaunching();
  const QPointer<Host> self(this);

  auto service = hostEnvironment_.makeService(
      [self](std::string address, RPCRequest request) { return clientRPC(self, std::move(address), std::move(request)); },
      [self](std::string address, RPCRequest request, std::string_view password) {
        return clientAuthenticatedRPC(self, std::move(address), std::move(request), password);
      },
      [self] {
        if (self) self->controllerModel().connectionMenuChanged();
      },
      [self](std::string request) { return clientLocalMCP(self, std::move(request)); });
  if (service) {
    clientService = std::move(*service);
  } else {
    controllerModel().error = std::optional<std::string>(service.error().message);
  }

  const std::string backgroundID = AppPresentation::backgroundID(environment().bundle);
  observe(backgroundID + ".openPermission",
          [](QuorvaneDelegate& delegate, const platform::DistributedNotification& notification) {
            auto& host = static_cast<Host&>(delegate);
            if (host.hostEnvironment_.permissionRequested) host.hostEnvironment_.permissionRequested(host, notification);
          });

  configurePowerSettings(controllerPower());
  installMonitorMenu(controllerModel());

  observe(backgroundID + ".showControls", [](QuorvaneDelegate& delegate, const platform::DistributedNotification&) {
    if (delegate.monitorMenu) delegate.monitorMenu->show();
  });
  const auto& arguments = environment().arguments;
  if (std::find(arguments.begin(), arguments.end(), BackgroundController::showControlsArgument) != arguments.end() &&
      monitorMenu) {
    monitorMenu->show();
  }
  if (hostEnvironment_.launchPermissionRequest) hostEnvironment_.launchPermissionRequest(*this, arguments);

  firstRefresh(self);
}

QCoro::Task<> BackgroundController::Host::firstRefresh(QPointer<Host> self) {
  co_await nextMainLoopTurn();
  if (!self) co_return;
  const ControlContext context;
  co_await self->controllerModel().refresh(context);
  if (!self) co_return;
  co_await self->controllerModel().displaySettings().refresh(true);
  if (!self) co_return;
  self->controllerPower().refresh();
  self->synchronizeRouting();
}

// ---- Client handlers: the service calls them on the main thread ----

ControllerTransport::Result<RPCResponse> BackgroundController::Host::clientRPC(QPointer<Host> self,
                                                                              std::string address,
                                                                              RPCRequest request) {
  if (!self || self->terminating) co_return hostRefusal(kHostTerminating);
  const ControlContext context;
  auto reply = co_await self->controllerModel().rpc(std::move(address), std::move(request), context);
  if (!reply) co_return hostRefusal(reply.error().errorDescription());
  co_return std::move(*reply);
}

ControllerTransport::Result<RPCResponse> BackgroundController::Host::clientAuthenticatedRPC(
    QPointer<Host> self, std::string address, RPCRequest request, std::string_view password) {
  if (!self || self->terminating) co_return hostRefusal(kHostTerminating);
  QuorvaneModel& model = self->controllerModel();
  auto session = model.helperSessions.session(address, model.helper, MacPowerContract::write);
  if (!session) co_return hostRefusal(session.error().message);
  // The session wipes its copy once sent; the caller wipes the original.
  const auto keep = *session;
  auto reply = co_await keep->request(std::move(request), HelperSessionPassword(password));
  if (!reply) co_return hostRefusal(reply.error().message);
  co_return std::move(*reply);
}

ControllerTransport::Result<std::string> BackgroundController::Host::clientLocalMCP(QPointer<Host> self,
                                                                                    std::string request) {
  if (!self || !self->localMCP) co_return hostRefusal(kHostLocalMCPPreparing);
  co_return co_await self->localMCP->manage(std::move(request));
}

// ---- Termination ----

platform::Application::TerminateReply BackgroundController::Host::applicationShouldTerminate(
    platform::Application& sender) {
  if (clientService) {
    clientService->setAccepting(false);
    if (clientService->pendingCount() > 0) {
      if (!waitingForClients) {
        waitingForClients = true;
        waitForClients(QPointer<Host>(this), QPointer<platform::Application>(&sender));
      }
      return platform::Application::TerminateReply::cancel;
    }
  }
  const auto reply = QuorvaneDelegate::applicationShouldTerminate(sender);
  if (clientService) clientService->setAccepting(true);
  return reply;
}

// No overall limit: a request that never ends keeps the agent from quitting.
QCoro::Task<> BackgroundController::Host::waitForClients(QPointer<Host> self, QPointer<platform::Application> sender) {
  const platform::Clock& clock = self->clock();
  while (self && self->clientService && self->clientService->pendingCount() > 0) {
    co_await platform::ClockSleep::forDuration(clock, kHostClientCheckInterval);
  }
  if (!self) co_return;
  self->waitingForClients = false;
  if (self->clientService) self->clientService->setAccepting(true);
  if (sender) sender->terminate(nullptr);
}

void BackgroundController::Host::applicationWillTerminate() {
  if (clientService) clientService->close();
  QuorvaneDelegate::applicationWillTerminate();
}

}  // namespace tw
