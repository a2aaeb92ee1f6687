#include "remote/agent/physical_panel_qualification.hpp"

#include <unistd.h>

#include <map>
#include <set>

#include "base/uuid_text.hpp"
#include "platform/mac/displays/displays.hpp"
#include "platform/mac/services/host.hpp"
#include "platform/runtime/files/lock_file.hpp"
#include "platform/runtime/clock/unix_seconds.hpp"
#include "observation/display_panel_identity.hpp"
#include "remote/agent/physical_panel_document.hpp"
#include "remote/control/control_environment.hpp"
#include "remote/native/remote_display_list.hpp"
#include "remote/native/remote_private_file.hpp"
#include "remote/permits/remote_local_consent.hpp"

namespace tw::RemotePhysicalPanelProvider {
namespace {

constexpr size_t kHostIDLength = 43;
constexpr size_t kMaximumPanels = 8;
constexpr double kQualificationWindow = 60;  // seconds a qualification may lie ahead

Unexpected<PhysicalPanelError> invalidRequest() {
  return Unexpected{PhysicalPanelError(PhysicalPanelFailure::invalidRequest())};
}

std::string identityText(const platform::DisplayFacts& facts) {
  const DisplayPanelIdentity panel(facts.vendor, facts.model, facts.serial);
  return std::to_string(panel.vendor()) + ":" + std::to_string(panel.product()) + ":" + std::to_string(panel.serial());
}

// Steps 1 to 7 of the validation: what the profile says of itself and of
// this Mac.
bool profileHolds(const LocalProfile& profile, const platform::Host& host) {
  if (!profile.enabled || profile.userID != ::geteuid()) return false;
  if (!isUuidText(profile.revision) || !isUuidText(profile.workDisplayUUID)) return false;
  if (!profile.hostID || profile.hostID->size() != kHostIDLength) return false;
  const auto machine = currentMachineID(host);
  if (!machine || !profile.machineID || *machine != *profile.machineID) return false;
  const auto build = currentOSBuild(host);
  if (!build || !profile.osBuild || *build != *profile.osBuild) return false;

  if (profile.panels.empty() || profile.panels.size() > kMaximumPanels) return false;
  std::set<std::string> uuids;
  for (const PhysicalPanelChoice& panel : profile.panels) {
    if (!uuids.insert(panel.uuid).second || !isUuidText(panel.uuid)) return false;
    if (panel.uuid == profile.workDisplayUUID || panel.mode == PhysicalPanelPower::on) return false;
  }
  if (!profile.panelIdentities || profile.panelIdentities->size() != uuids.size()) return false;
  for (const auto& [uuid, text] : *profile.panelIdentities) {
    if (!uuids.contains(uuid)) return false;
  }
  return true;
}

// Steps 8 to 10: the online displays other than the work display are
// exactly the panels, each an external monitor with its enrolled identity.
bool displaysHold(const LocalProfile& profile, const platform::Displays& displays) {
  const auto numbers = RemoteDisplayList::online(RemoteDisplayList::defaultMaximum,
                                                 RemoteDisplayList::platformFetch(displays));
  if (!numbers) return false;
  std::map<std::string, platform::DisplayFacts> online;
  for (const uint32_t number : *numbers) {
    auto facts = displays.facts(number);
    if (!facts || !facts->uuid) return false;
    const std::string uuid = *facts->uuid;
    if (!online.emplace(uuid, std::move(*facts)).second) return false;
  }
  online.erase(profile.workDisplayUUID);
  if (online.size() != profile.panels.size()) return false;
  for (const PhysicalPanelChoice& panel : profile.panels) {
    const auto display = online.find(panel.uuid);
    if (display == online.end()) return false;
    const platform::DisplayFacts& facts = display->second;
    if (facts.builtIn || facts.serial == 0) return false;
    if (profile.panelIdentities->at(panel.uuid) != identityText(facts)) return false;
  }
  return true;
}

}  // namespace

std::filesystem::path localProfileURL() { return ControlEnvironment::directory() / localProfileFileName; }

std::filesystem::path qualificationURL() { return ControlEnvironment::directory() / qualificationFileName; }

Expected<std::string, PhysicalPanelError> privateData(const std::filesystem::path& url, size_t maximum) {
  auto bytes = RemotePrivateFile::read(url.string(), {1, maximum});
  if (!bytes) return Unexpected{PhysicalPanelError(PhysicalPanelFailure::cancelled())};
  return std::move(*bytes);
}

Expected<LocalProfile, PhysicalPanelError> readLocalProfile(const Environment& environment) {
  const auto bytes = privateData(environment.directory / localProfileFileName, maximumFileSize);
  if (!bytes) return Unexpected{bytes.error()};
  auto profile = decodeDocument<LocalProfile>(*bytes, maximumFileSize);
  if (!profile) return profile;
  if (auto valid = validateProfile(*profile, environment); !valid) return Unexpected{valid.error()};
  return profile;
}

Expected<void, PhysicalPanelError> validateProfile(const LocalProfile& profile, const Environment& environment) {
  if (!profileHolds(profile, environment.hostOrSystem())) return invalidRequest();
  if (!displaysHold(profile, environment.displaysOrSystem())) return invalidRequest();
  return {};
}

Expected<LocalProfile, PhysicalPanelError> qualificationProfile(const PhysicalPanelRequest& request,
                                                                const Environment& environment) {
  const auto bytes = privateData(environment.directory / qualificationFileName, maximumFileSize);
  if (!bytes) return Unexpected{bytes.error()};
  auto qualification = decodeDocument<Qualification>(*bytes, maximumFileSize);
  if (!qualification) return Unexpected{qualification.error()};

  const double now = platform::wallSeconds(environment.clockOrSystem());
  if (!(now < qualification->expiresAt && qualification->expiresAt <= now + kQualificationWindow)) {
    return invalidRequest();
  }
  if (!(request.expiresAt <= qualification->expiresAt)) return invalidRequest();
  if (qualification->sessionID != request.sessionID || qualification->epoch != request.sessionEpoch ||
      qualification->auditID != request.auditID) {
    return invalidRequest();
  }
  const RemoteConsoleScope scope = environment.console();
  if (!scope.permitsGUI() || scope.userID != request.userID || scope.sessionID != qualification->sessionID ||
      scope.epoch != qualification->epoch || scope.auditID != qualification->auditID) {
    return invalidRequest();
  }
  if (auto valid = validateProfile(qualification->profile, environment); !valid) return Unexpected{valid.error()};

  // The lock must be held by someone else: a local consent session, as the
  // configuration mode keeps open through its test. The probe never creates
  // the file, since a lock made here would be free and say nothing.
  const auto consent = platform::LockFile::probe(
      (environment.directory / RemoteLocalConsent::consentLockName).string());
  if (!consent || !consent->held) return Unexpected{PhysicalPanelError(PhysicalPanelFailure::cancelled())};
  return std::move(qualification->profile);
}

Expected<void, PhysicalPanelError> requireLocalProfile(const PhysicalPanelRequest& request,
                                                       const Environment& environment) {
  if (request.readOnly) return {};
  const auto profile =
      request.qualification ? qualificationProfile(request, environment) : readLocalProfile(environment);
  if (!profile) return Unexpected{profile.error()};
  if (profile->revision != request.profileRevision || profile->userID != request.userID ||
      profile->workDisplayUUID != request.workDisplayUUID || profile->panels != request.panels ||
      request.locallyQualified != profile->panels) {
    return invalidRequest();
  }
  return {};
}

std::optional<std::string> currentMachineID(const platform::Host& host) { return host.platformUUID(); }

std::optional<std::string> currentOSBuild(const platform::Host& host) { return host.osBuild(); }

std::optional<std::string> currentMachineID() { return currentMachineID(platform::Host::system()); }

std::optional<std::string> currentOSBuild() { return currentOSBuild(platform::Host::system()); }

std::string identity(uint32_t displayID, const platform::Displays& displays) {
  return identityText(displays.facts(displayID).value_or(platform::DisplayFacts{}));
}

std::string identity(uint32_t displayID) { return identity(displayID, platform::Displays::system()); }

ControlWorkPublicationRegistration::PanelProfileReader registrationPanelProfileReader() {
  return [](const std::filesystem::path& directory)
             -> Expected<ControlWorkPublicationRegistration::PanelProfile, RemoteError> {
    Environment environment;
    environment.directory = directory;
    const auto profile = readLocalProfile(environment);
    if (!profile) {
      if (const RemoteError* error = profile.error().remote()) return Unexpected{*error};
      return Unexpected{RemoteError(RemoteFailure::unsupported)};
    }
    ControlWorkPublicationRegistration::PanelProfile panel{profile->revision, profile->userID,
                                                           profile->workDisplayUUID, {}, profile->hostID,
                                                           profile->machineID};
    for (const PhysicalPanelChoice& choice : profile->panels) panel.panelUUIDs.push_back(choice.uuid);
    return panel;
  };
}

}  // namespace tw::RemotePhysicalPanelProvider
