#include "remote/agent/remote_agent_mode_controller.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "base/uuid_text.hpp"
#include "bundle/app_build_scope.hpp"
#include "bundle/app_bundle.hpp"
#include "platform/displays.hpp"
#include "platform/permissions.hpp"
#include "platform/virtual_displays.hpp"
#include "remote/agent/physical_panel_qualification.hpp"
#include "remote/agent/physical_panel_session.hpp"
#include "remote/agent/remote_agent_mode_recovery.hpp"
#include "remote/agent/remote_cg_virtual_display_provider.hpp"
#include "remote/agent/remote_physical_input_stop.hpp"
#include "remote/agent/remote_work_display_local_profile.hpp"
#include "remote/agent/remote_work_display_manager.hpp"
#include "remote/native/remote_display_list.hpp"
#include "remote/permits/remote_native_permit.hpp"

namespace tw {

RemoteAgentModeController::Environment RemoteAgentModeController::Environment::standard() {
  Environment environment;
  environment.panels = RemotePhysicalPanelProvider::Environment::standard();
  environment.bundleID = AppBundle::main().identifier().value_or(std::string(AppBuildScope::productionID));
  return environment;
}

platform::Permissions& RemoteAgentModeController::Environment::permissionsOrSystem() const {
  return permissions != nullptr ? *permissions : platform::Permissions::system();
}

platform::VirtualDisplays& RemoteAgentModeController::Environment::virtualDisplaysOrSystem() const {
  return virtualDisplays != nullptr ? *virtualDisplays : platform::VirtualDisplays::system();
}

std::filesystem::path RemoteAgentModeController::Environment::recoveryURL() const {
  return panels.directory / RemoteAgentModeRecovery::fileName;
}

std::filesystem::path RemoteAgentModeController::Environment::workProfileURL() const {
  return panels.directory / RemoteWorkDisplayLocalProfile::fileName;
}

bool RemoteAgentModeController::Environment::bothProfilesRead() const {
  return RemoteWorkDisplayLocalProfile::read(workProfileURL()) && RemotePhysicalPanelProvider::readLocalProfile(panels);
}

RemoteAgentModeController::RemoteAgentModeController(Local local, Environment environment)
    : local_(std::move(local)), environment_(std::move(environment)) {}

// The members go in reverse order: the input stop's tap and the panel
// worker's handle before the manager, which destroys its work display.
RemoteAgentModeController::~RemoteAgentModeController() = default;

void RemoteAgentModeController::bindHost(std::string identity) { hostIdentity_ = std::move(identity); }

std::string RemoteAgentModeController::state() const { return active_ ? "active" : "inactive"; }

bool RemoteAgentModeController::eligibility() const {
  const auto marker = RemoteAgentModeRecovery::read(environment_.recoveryURL());
  if (marker.state == RemoteAgentModeRecovery::inProgress) {
    // Only the controller's own session, being started or running, may hold
    // the marker: it must stay stoppable.
    if (marker.leaseID != recoveryMarker_ || (!active_ && !pendingOwner_)) return false;
  } else if (marker.state != RemoteAgentModeRecovery::clear) {
    return false;
  }
  if (!recoveryFailures_.empty()) return false;
  if (environment_.permissionsOrSystem().listenAccess(environment_.bundleID) != platform::ListenAccess::granted) {
    return false;
  }
  if (!local_ || !local_()) return false;
  if (!RemoteWorkDisplayLocalProfile::read(environment_.workProfileURL())) return false;
  const auto profile = RemotePhysicalPanelProvider::readLocalProfile(environment_.panels);
  if (!profile || !profile->hostID || !hostIdentity_ || *profile->hostID != *hostIdentity_) return false;
  return RemoteCGVirtualDisplayProvider::readOnlyEligibility(environment_.virtualDisplaysOrSystem()).available;
}

std::shared_ptr<RemoteWorkDisplayManager> RemoteAgentModeController::manager() {
  if (!manager_) {
    // The manager's checks may outlive a call of the controller (the work
    // display actions hold it across theirs), so they hold copies of what
    // they read, never the controller.
    const Environment environment = environment_;
    manager_ = std::make_shared<RemoteWorkDisplayManager>(
        std::make_shared<RemoteCGVirtualDisplayProvider>(environment.virtualDisplaysOrSystem(),
                                                         environment.panels.displaysOrSystem()),
        [environment] { return environment.bothProfilesRead(); },
        [environment] { return environment.panels.console(); });
  }
  return manager_;
}

Expected<void, RemoteError> RemoteAgentModeController::allTargetsMatch(
    const RemotePhysicalPanelProvider::LocalProfile& profile, uint32_t workID) const {
  const platform::Displays& displays = environment_.panels.displaysOrSystem();
  const auto online = RemoteDisplayList::online(displayCapacity, RemoteDisplayList::platformFetch(displays));
  if (!online) return Unexpected{RemoteError(RemoteFailure::indeterminate)};

  std::vector<std::string> found;
  for (const uint32_t number : *online) {
    if (number == workID) continue;
    // A display gone since the list was read is neither external nor named.
    const auto facts = displays.facts(number);
    if (!facts || facts->builtIn || !facts->uuid) return Unexpected{RemoteError(RemoteFailure::unsupported)};
    found.push_back(upperCaseUuid(*facts->uuid).value_or(*facts->uuid));
  }
  const std::set<std::string> distinct(found.begin(), found.end());
  std::set<std::string> chosen;
  for (const auto& panel : profile.panels) chosen.insert(panel.uuid);
  if (found.size() != profile.panels.size() || distinct.size() != found.size() || distinct != chosen) {
    return Unexpected{RemoteError(RemoteFailure::conflict)};
  }
  return {};
}

RemoteJSON::Object RemoteAgentModeController::projection(bool active, const std::optional<std::string>& work,
                                                         std::optional<int64_t> expires,
                                                         const std::vector<std::string>& recovery) const {
  return {
      {"state", active ? "active" : "inactive"},
      {"mode", "panelSleep"},
      {"consoleUnlocked", environment_.panels.console().permitsGUI()},
      {"agentOnlyIsolation", false},
      {"workDisplayUUID", work ? RemoteJSON::Value(*work) : RemoteJSON::Value(nullptr)},
      {"expiresAt", expires ? RemoteJSON::Value(*expires) : RemoteJSON::Value(nullptr)},
      {"recoveryFailures", recovery},
  };
}

void RemoteAgentModeController::invalidatePendingPermit() {
  if (pendingPermit_) {
    // The permit's identifier names a file: only a canonical lower-case UUID
    // may, so that no other text reaches another path.
    if (isUuidText(pendingPermit_->id, UuidCase::lower)) {
      std::error_code ignored;
      std::filesystem::remove(
          pendingPermit_->directory / RemoteNativePermit::leasesFolder / pendingPermit_->id, ignored);
    }
  }
  pendingPermit_.reset();
}

void RemoteAgentModeController::clearRecoveryMarker() {
  if (recoveryMarker_) {
    const auto url = environment_.recoveryURL();
    const auto marker = RemoteAgentModeRecovery::read(url);
    if (marker.leaseID && *marker.leaseID == *recoveryMarker_) (void)RemoteAgentModeRecovery{}.save(url);
  }
  recoveryMarker_.reset();
}

ControlWorkPublicationRegistration::Environment RemoteAgentModeController::registrationEnvironment() const {
  return {environment_.panels.directory, registrationWorkProfileReader(),
          RemotePhysicalPanelProvider::registrationPanelProfileReader()};
}

}  // namespace tw
