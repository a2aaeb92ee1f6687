#include "dispatcher/agent_mode_registration.hpp"

#include "remote/agent/physical_panel_qualification.hpp"

namespace tw {

ControlWorkPublicationRegistration::Environment agentModeRegistration(
    const RemoteAgentModeController::Environment& agent) {
  using Registration = ControlWorkPublicationRegistration;
  auto registration = RemoteAgentModeController::registrationEnvironment(agent.panels.directory);
  registration.readPanelProfile =
      [panels = agent.panels](const std::filesystem::path& directory) -> Expected<Registration::PanelProfile, RemoteError> {
    RemotePhysicalPanelProvider::Environment environment = panels;
    environment.directory = directory;
    const auto profile = RemotePhysicalPanelProvider::readLocalProfile(environment);
    // A profile that does not hold on this Mac is no approved work display.
    if (!profile) {
      if (const RemoteError* error = profile.error().remote()) return Unexpected{*error};
      return Unexpected{RemoteError(RemoteFailure::unsupported)};
    }
    Registration::PanelProfile panel{profile->revision, profile->userID, profile->workDisplayUUID,
                                     {},                profile->hostID, profile->machineID};
    for (const PhysicalPanelChoice& choice : profile->panels) panel.panelUUIDs.push_back(choice.uuid);
    return panel;
  };
  return registration;
}

}  // namespace tw
