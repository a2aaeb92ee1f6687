// The running program's own environment and hooks for the dispatcher.

#include <cstdio>

#include "app/shell/app_controller_client.hpp"
#include "app/permissions/app_permission_observation.hpp"
#include "app/common/background_controller.hpp"
#include "app/displays/display_connection_read_probe.hpp"
#include "app/input/focus_key_mapping_native.hpp"
#include "app/shell/inspection.hpp"
#include "app/shell/peer_modes.hpp"
#include "app/shell/quorvane_app.hpp"
#include "app/shell/render_mode.hpp"
#include "controller/model/quorvane_model.hpp"
#include "diagnostics/debug_flight_recorder.hpp"
#include "monitors/monitor_hardware.hpp"
#include "platform/runtime/files/data_directory.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "remote/agent/physical_panel_worker.hpp"
#include "remote_modes/remote_agent_mode_configuration.hpp"
#include "remote_modes/enrolment/remote_external_enrollment.hpp"
#include "remote_modes/remote_automation_enrollment.hpp"
#include "remote_modes/remote_mac_configuration.hpp"

namespace tw {
namespace {

void writeWholeStream(std::FILE* stream, std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

void writeStandardOutput(std::string_view bytes) { writeWholeStream(stdout, bytes); }
void writeStandardError(std::string_view bytes) { writeWholeStream(stderr, bytes); }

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
  hooks.physicalPanelWorker = [](const QuorvaneAppHooks::Arguments& arguments) {
    return RemotePhysicalPanelProvider::runWorkerIfRequested(arguments);
  };
  hooks.remoteAgentConfiguration = [](const QuorvaneAppHooks::Arguments& arguments) {
    return RemoteAgentModeConfiguration::handle(arguments, AppBundle::main());
  };
  hooks.remoteMacConfiguration = [](const QuorvaneAppHooks::Arguments& arguments) {
    return RemoteMacConfiguration::handle(arguments, AppBundle::main());
  };
  hooks.automationEnrollment = [](const QuorvaneAppHooks::Arguments& arguments) {
    return RemoteAutomationEnrollment::handle(arguments, AppBundle::main(), RemoteExternalEnrollment::handle);
  };
  hooks.installControllerClient = [] { AppControllerClient::install(); };
  hooks.holdFocusKey = [] { FocusKeyMappingNative::system().hold(); };
  hooks.permissionStatus = [] { return std::optional(AppPermissionObservation::currentOwner()); };
  hooks.startBackground = [](std::function<void(const std::string&)> report) { BackgroundController::start(report); };
  hooks.acquireLease = [](bool allowSwitch) -> Expected<AppControllerLease, QuorvaneError> {
    return AppControllerLease::acquire(dataDirectory().string(), allowSwitch, 20);
  };
  hooks.makeModel = [](std::optional<std::filesystem::path> storage, bool settingsClient) {
    return std::make_unique<QuorvaneModel>(std::nullopt, std::move(storage), std::nullopt, settingsClient);
  };
  hooks.addPeer = [](QuorvaneApp& app) { return PeerModes::addPeer(*app.model, app.arguments(), writeStandardError); };
  hooks.followPeer = [](QuorvaneApp& app) {
    return PeerModes::followPeer(*app.model, app.arguments(), writeStandardError);
  };
  hooks.inspect = [](QuorvaneApp& app) {
    return InspectionMode::inspect(*app.model, app.arguments(), writeStandardOutput, writeStandardError);
  };
  hooks.makeMonitorHardware = [](bool forceSoftwareDimming) {
    return std::make_unique<MonitorHardware>(forceSoftwareDimming);
  };
  hooks.readConnectionMenu = [](const QuorvaneAppHooks::Arguments& arguments, bool requestPermission) {
    return std::optional<int>(DisplayConnectionReadProbe::run(requestPermission, arguments,
                                                              {writeStandardOutput, writeStandardError}));
  };
  hooks.render = [](QuorvaneApp& app) { return RenderMode::render(*app.model, app.arguments(), writeStandardError); };
  return hooks;
}

}  // namespace tw
