// The running program's own environment and hooks for the dispatcher.

#include <cstdio>

#include "app/app_controller_client.hpp"
#include "app/app_permission_observation.hpp"
#include "app/quorvane_app.hpp"
#include "controller/model/quorvane_model.hpp"
#include "diagnostics/debug_flight_recorder.hpp"
#include "platform/data_directory.hpp"
#include "platform/run_folder.hpp"

namespace tw {
namespace {

void writeWholeStream(std::FILE* stream, std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

}  // namespace

QuorvaneAppEnvironment QuorvaneAppEnvironment::standard(std::vector<std::string> arguments) {
  QuorvaneAppEnvironment environment;
  environment.arguments = std::move(arguments);
  environment.bundle = AppBundle::main();
  // Without a run folder the requests find no listener and time out with
  // their own messages.
  if (auto bus = platform::notificationBusFolder()) environment.busFolder = *bus;
  if (auto temporary = platform::userTemporaryFolder()) environment.temporaryFolder = *temporary;
  environment.flightRecorderCompiled = DebugFlightRecorder::compiled;
  environment.writeOutput = [](std::string_view bytes) { writeWholeStream(stdout, bytes); };
  environment.writeError = [](std::string_view bytes) { writeWholeStream(stderr, bytes); };
  return environment;
}

QuorvaneAppHooks QuorvaneAppHooks::standard() {
  QuorvaneAppHooks hooks;
  hooks.installControllerClient = [] { AppControllerClient::install(); };
  hooks.permissionStatus = [] { return std::optional(AppPermissionObservation::currentOwner()); };
  hooks.acquireLease = [](bool allowSwitch) -> Expected<AppControllerLease, QuorvaneError> {
    return AppControllerLease::acquire(dataDirectory().string(), allowSwitch, 20);
  };
  hooks.makeModel = [](std::optional<std::filesystem::path> storage, bool settingsClient) {
    return std::make_unique<QuorvaneModel>(std::nullopt, std::move(storage), std::nullopt, settingsClient);
  };
  return hooks;
}

}  // namespace tw
