#include "remote/checks/control_work_publication_registration.hpp"

#include "base/uuid_text.hpp"
#include "remote/control/control_environment.hpp"
#include "remote/control/remote_work_display_configuration.hpp"
#include "remote/native/remote_private_file.hpp"
#include "remote/protocol/remote_bytes.hpp"

namespace tw {

namespace {

using Registration = ControlWorkPublicationRegistration;

struct ProfileBytes {
  std::optional<std::string> work;
  std::optional<std::string> panel;
  friend bool operator==(const ProfileBytes&, const ProfileBytes&) = default;
};

ProfileBytes readProfileBytes(const std::filesystem::path& directory) {
  return {RemotePrivateFile::read(directory / Registration::workProfileFileName, {1, 4096}),
          RemotePrivateFile::read(directory / Registration::panelProfileFileName, {1, 65536})};
}

std::string digestOf(const std::string& bytes) {
  return RemoteBytes::id({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

}  // namespace

Registration::Environment Registration::Environment::standard() {
  return {ControlEnvironment::directory(),
          [](const std::filesystem::path&) -> Expected<WorkProfile, RemoteError> {
            return Unexpected{RemoteFailure::unsupported};
          },
          [](const std::filesystem::path&) -> Expected<PanelProfile, RemoteError> {
            return Unexpected{RemoteFailure::unsupported};
          }};
}

Expected<ControlWorkPublicationIdentity, RemoteError> Registration::read(const std::optional<std::string>& hostID,
                                                                         const RemoteConsoleScope& console,
                                                                         const std::set<std::string>& physicalUUIDs,
                                                                         const Environment& environment) {
  const auto forbidden = [] { return Unexpected{RemoteFailure::forbidden}; };

  // The readers decode their own read of each file and the digests cover
  // another. Taking the bytes before the readers too, and comparing them
  // with the bytes digested, keeps a file rewritten in between from giving
  // an identity whose fields describe one version and whose digests another.
  const ProfileBytes before = readProfileBytes(environment.directory);

  auto work = environment.readWorkProfile(environment.directory);
  if (!work) return Unexpected{work.error()};
  auto panel = environment.readPanelProfile(environment.directory);
  if (!panel) return Unexpected{panel.error()};

  if (!console.permitsGUI() || !console.auditID || panel->userID != console.userID) return forbidden();
  if (!panel->hostID || (hostID && *hostID != *panel->hostID)) return forbidden();
  if (!panel->machineID) return forbidden();
  if (work->displayUUID != panel->workDisplayUUID) return forbidden();
  if (std::set<std::string>(panel->panelUUIDs.begin(), panel->panelUUIDs.end()) != physicalUUIDs) return forbidden();

  const ProfileBytes after = readProfileBytes(environment.directory);
  if (!after.work || !after.panel) return forbidden();
  if (after != before) return forbidden();

  const RemoteWorkDisplayConfiguration configuration{work->identity, work->width, work->height};
  const auto hardware = configuration.hardwareIdentity();
  ControlWorkPublicationIdentity identity{
      *panel->hostID,
      *panel->machineID,
      panel->userID,
      console.sessionID,
      *console.auditID,
      panel->revision,
      digestOf(*after.work),
      digestOf(*after.panel),
      lowerCaseUuid(work->identity).value_or(work->identity),
      hardware.vendor,
      hardware.product,
      hardware.serial,
      work->width,
      work->height,
      work->displayUUID,
      {physicalUUIDs.begin(), physicalUUIDs.end()},
  };
  if (auto checked = identity.validate(); !checked) return Unexpected{checked.error()};
  return identity;
}

}  // namespace tw
