// The entry of both application builds: the settings application and its
// background agent run this same program; the bundle's information
// dictionary decides the role.

#include <QGuiApplication>
#include <memory>
#include <string>
#include <vector>

#include "app/app_presentation.hpp"
#include "app/app_termination.hpp"
#include "app/quorvane_app.hpp"
#include "platform/application.hpp"
#include "platform/distributed_center.hpp"

int main(int argc, char** argv) {
  using namespace tw;
  // The self-update installer claims its command lines before anything else
  // once the update subsystem provides it; until then it declines.
  const auto environment = QuorvaneAppEnvironment::standard(std::vector<std::string>(argv, argv + argc));
  auto hooks = QuorvaneAppHooks::standard();

  // Only the window roles and the agent get the GUI application object: the
  // one-shot modes run without a display.
  std::unique_ptr<QGuiApplication> gui;
  std::unique_ptr<platform::Application> application;
  hooks.prepareWindowProcess = [&] {
    gui = std::make_unique<QGuiApplication>(argc, argv);
    application = std::make_unique<platform::Application>();
  };
  hooks.showAlert = [&](const std::string& message) { application->runModalAlert(message); };

  auto outcome = QuorvaneApp::dispatch(environment, hooks);
  if (outcome.exitStatus) return *outcome.exitStatus;

  // The window runs on the GUI loop until the process is asked to quit,
  // which ends it through the normal termination path.
  platform::DistributedCenter center(environment.busFolder);
  (void)center.observe(AppPresentation::quitNotification(),
                       [&](const platform::DistributedNotification&) { AppTermination::request(*application); });
  const int status = gui->exec();
  outcome.app.reset();
  return status;
}
