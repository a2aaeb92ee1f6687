#include "app/shell/delegate_process.hpp"

#include <QPointer>
#include <cstdio>
#include <utility>

#include "app/permissions/app_permission_observation.hpp"
#include "app/permissions/app_permissions_model.hpp"
#include "app/shell/app_termination.hpp"
#include "controller/model/quorvane_model.hpp"
#include "platform/mac/apps/application.hpp"
#include "platform/mac/services/distributed_center.hpp"

namespace tw {

QuorvaneDelegateEnvironment DelegateProcess::environment(platform::Application& application,
                                                         platform::DistributedCenter& center,
                                                         std::vector<std::string> arguments) {
  QuorvaneDelegateEnvironment environment;
  environment.arguments = std::move(arguments);
  environment.center = &center;
  environment.requestTermination = [target = QPointer<platform::Application>(&application)] {
    if (target) AppTermination::request(*target);
  };
  environment.application = &application;
  // One permissions model per process: the observation answers the peer
  // with its context, and the delegate's polls feed that context in.
  environment.installPermissionObservation = [](std::function<AppPermissionContext()> provider) {
    AppPermissionObservation::install(std::move(provider));
  };
  environment.permissionContext = [] { return AppPermissionsModel::shared().context(); };
  environment.updatePermissionContext = [](const AppPermissionContext& context) {
    AppPermissionsModel::shared().updateContext(context);
  };
  environment.refreshPermissions = [] { AppPermissionsModel::shared().refresh(); };
  return environment;
}

int DelegateProcess::run(platform::Application& application, QuorvaneDelegate& delegate) {
  const QPointer<QuorvaneDelegate> adapted(&delegate);
  application.setDelegate({
      .shouldTerminate =
          [adapted](platform::Application& asking) {
            return adapted ? adapted->applicationShouldTerminate(asking) : platform::Application::TerminateReply::now;
          },
      .willTerminate =
          [adapted] {
            if (adapted) adapted->applicationWillTerminate();
          },
  });
  if (auto taken = application.terminateOnSignals(); !taken) {
    std::fprintf(stderr, "%s\n", taken.error().c_str());
  }
  const int status = application.run([adapted] {
    if (adapted) adapted->applicationDidFinishLaunching();
  });
  application.setDelegate({});
  return status;
}

}  // namespace tw
