#include "remote_modes/remote_mode_environment.hpp"

#include <QCoreApplication>
#include <memory>

#include "platform/mac/apps/application.hpp"
#include "platform/mac/displays/screen_capture.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/processes/write_all.hpp"
#include "remote/permits/remote_native_console.hpp"
#include "remote_modes/remote_mac_locations.hpp"
#include "remote_modes/remote_pairing_shared_approval.hpp"

namespace tw {

RemoteModeEnvironment RemoteModeEnvironment::system(const AppBundle& main, platform::Application& application,
                                                    const platform::DistributedCenter& center) {
  RemoteModeEnvironment environment;
  // A parent that stopped reading loses the line; nothing else can be done.
  environment.writeOutput = [](std::string_view bytes) { (void)platform::writeAll(STDOUT_FILENO, bytes); };
  environment.writeError = [](std::string_view bytes) { (void)platform::writeAll(STDERR_FILENO, bytes); };
  environment.directory = RemoteMacLocations::directory(main);
  environment.makeStore = [main] { return RemoteMacLocations::store(main); };
  environment.currentConsole = [] { return RemoteNativeConsole::current(); };
  environment.beginConsent = RemoteLocalConsent::start;
  environment.showAlert = [&application](const platform::Alert& alert, const platform::CancellationToken& cancel) {
    return application.runModalAlert(alert, cancel);
  };
  environment.center = &center;
  environment.bundleID = main.identifier().value_or("");
  environment.readRecovery = [] { return RemoteAgentModeRecovery::read(); };
  environment.screenCaptureAllowed = [id = environment.bundleID] {
    return platform::ScreenCapture::system().preflight(id);
  };
  environment.makeManagement = [](RemoteConfiguration configuration) {
    return RemoteManagement::create(std::move(configuration));
  };
  environment.sharedApproval =
      RemotePairingSharedApproval::through(RemotePairingSharedApproval::environment(environment));
  return environment;
}

int RemoteModeEnvironment::runProcess(const AppBundle& main, const Mode& mode) {
  static int argc = 1;
  static char name[] = "Tarnwick Background";
  static char* argv[] = {name, nullptr};
  std::unique_ptr<QCoreApplication> loop;
  if (!QCoreApplication::instance()) loop = std::make_unique<QCoreApplication>(argc, argv);
  platform::Application application;
  application.setActivationPolicy(platform::Application::ActivationPolicy::accessory);
  const auto bus = platform::notificationBusFolder();
  const platform::DistributedCenter center(bus ? *bus : std::string());
  const auto environment = system(main, application, center);
  auto task = mode(environment);
  return QCoro::waitFor(task);
}

}  // namespace tw
