#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/app_controller_service.hpp"
#include "app/permissions/app_permission_actions.hpp"
#include "app/common/background_controller.hpp"
#include "app/shell/quorvane_delegate.hpp"
#include "controller/model/quorvane_model.hpp"
#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "links/app_controller_lease.hpp"

namespace tw {

// Everything the background controller's host reaches outside itself. The
// default value is the running program's own.
struct BackgroundHostEnvironment {
  QuorvaneDelegateEnvironment delegate;
  // Takes the single-controller lease, asking a running controller to quit.
  std::function<Expected<AppControllerLease, QuorvaneError>()> acquireLease;
  // The central model of this Mac's desk and the Mac power model over it.
  std::function<std::unique_ptr<QuorvaneModel>()> makeModel;
  std::function<std::unique_ptr<MacPowerSettingsModel>(QuorvaneModel& owner)> makePower;
  // Starts the server of the controller socket with the host's handlers.
  std::function<Expected<std::unique_ptr<AppControllerService>, QuorvaneError>(
      AppControllerService::RPC rpc, AppControllerService::AuthenticatedRPC authenticatedRPC,
      AppControllerService::ConnectionChanged connectionChanged, AppControllerService::LocalMCP localMCP)>
      makeService;
  // Opens the root application, activated: the status menu's settings item.
  std::function<void()> openRootApplication;
  // How a permission pane opens in the agent: this Mac's workspace, login
  // items and grants.
  AppPermissionActions::Hooks permissionActions = AppPermissionActions::Hooks::native();
  // Shows a modal alert with its message and informative text. Empty:
  // nothing is shown.
  std::function<void(const std::string& message, const std::string& informativeText)> showAlert;
  // The permission requests that reach the agent: an "<backgroundID>.openPermission"
  // notification, and the launch arguments that may carry one. The
  // standard ones open a requested pane once per token and show an alert
  // when it cannot be opened; a recheck notice only refreshes the status
  // menu's keyboard permission. Empty: such requests are ignored.
  std::function<void(BackgroundController::Host& host, const platform::DistributedNotification& notification)>
      permissionRequested;
  std::function<void(BackgroundController::Host& host, const std::vector<std::string>& arguments)>
      launchPermissionRequest;

  BackgroundHostEnvironment();
};

// What the host owns apart from its delegate, made before the delegate and
// let go after it: the lease, taken first, then the two models.
struct BackgroundHostParts {
  AppControllerLease controllerLease;
  std::unique_ptr<QuorvaneModel> controllerModel;
  std::unique_ptr<MacPowerSettingsModel> controllerPower;
};

// The application delegate of the background role: the base delegate with
// the lease, the ownership of the central model and the Mac power model, the
// server of the controller socket, and a termination that first lets the
// clients' requests in progress finish. Main thread only; the socket's
// handlers reach it there and hold it weakly.
class BackgroundController::Host : private BackgroundHostParts, public QuorvaneDelegate {
 public:
  // The life of a process in the background role: takes the lease, makes
  // the host the application's delegate and runs the event loop. The exit
  // status: 1 when the host could not be made (its message and a line feed
  // went to standard error), else 0 once the loop has ended. Without
  // `makeMonitorMenu` the agent shows no status menu; `prepareModel`, when
  // given, completes the central model once it is made.
  static int run(platform::Application& application, platform::DistributedCenter& center,
                 std::vector<std::string> arguments, MakeMonitorMenu makeMonitorMenu = {},
                 PrepareModel prepareModel = {});
  // Takes the lease, then makes the models; fails with the lease's error.
  static Expected<std::unique_ptr<Host>, QuorvaneError> make(BackgroundHostEnvironment environment);

  using BackgroundHostParts::controllerLease;
  const BackgroundHostEnvironment& hostEnvironment() const { return hostEnvironment_; }
  QuorvaneModel& controllerModel() const { return *BackgroundHostParts::controllerModel; }
  MacPowerSettingsModel& controllerPower() const { return *BackgroundHostParts::controllerPower; }
  std::unique_ptr<AppControllerService> clientService;
  bool waitingForClients = false;

  void applicationWillTerminate() override;
  platform::Application::TerminateReply applicationShouldTerminate(platform::Application& sender) override;
  void applicationDidFinishLaunching() override;

  // The handlers the host gives the controller socket's server.
  static ControllerTransport::Result<RPCResponse> clientRPC(QPointer<Host> self, std::string address,
                                                            RPCRequest request);
  static ControllerTransport::Result<RPCResponse> clientAuthenticatedRPC(QPointer<Host> self, std::string address,
                                                                         RPCRequest request,
                                                                         std::string_view password);
  static ControllerTransport::Result<std::string> clientLocalMCP(QPointer<Host> self, std::string request);

 private:
  Host(BackgroundHostParts parts, BackgroundHostEnvironment environment);
  static QCoro::Task<> waitForClients(QPointer<Host> self, QPointer<platform::Application> sender);
  static QCoro::Task<> firstRefresh(QPointer<Host> self);

  const BackgroundHostEnvironment hostEnvironment_;
};

}  // namespace tw
