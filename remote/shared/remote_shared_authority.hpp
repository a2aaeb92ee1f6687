#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "base/expected.hpp"
#include "contracts/shortcut_settings_snapshot.hpp"
#include "desk/desk_profile_target.hpp"
#include "model/snapshot.hpp"
#include "platform/mac/apps/alert.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "remote/checks/control_work_publication_registration.hpp"
#include "remote/control/control_shared_grant.hpp"
#include "remote/host/remote_command.hpp"
#include "remote/host/remote_execution_context.hpp"
#include "remote/native/remote_admission.hpp"
#include "remote/protocol/remote_actor_proof.hpp"
#include "remote/host/remote_console_scope.hpp"
#include "remote/protocol/remote_capability.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/relay/remote_configuration.hpp"
#include "remote/shared/remote_shared_approval_scope.hpp"

namespace tw {

// The person at this Mac's console lets a controller read and publish the
// settings this Mac shares with its desk, group by group, in a modal alert
// of its own; capabilities alone never imply it. Operations only, no state:
// `prepare` asks and builds the approval, and the checks tell whether an
// approval given earlier still holds before anything relies on it. Nothing
// here writes a file. Runs on the main thread, which the alert blocks on a
// loop of its own.
struct RemoteSharedAuthority {
  // What the approval reads of this Mac. The defaults are the system's; the
  // work registration's readers belong to agent mode, above this folder, so
  // every caller hands them in.
  struct Environment {
    using ShowAlert = std::function<platform::AlertResponse(const platform::Alert&, const platform::CancellationToken&)>;

    explicit Environment(ControlWorkPublicationRegistration::Environment registration);

    std::function<RemoteConsoleScope()> currentConsole;
    std::string controlDirectory;
    std::filesystem::path dataDirectory;
    // This Mac's snapshot from its helper; default `localSnapshot` of the
    // installed helper.
    std::function<Expected<Snapshot, RemoteError>()> snapshot;
    ShowAlert showAlert;
    const platform::Clock* clock = &platform::Clock::system();
    uint32_t effectiveUserID = 0;
    // The installation an approval belongs to; default `installation`.
    std::function<std::string()> installationID;
    ControlWorkPublicationRegistration::Environment registration;
  };

  // What a resolution reads of the desk's owner, the central model: handed
  // in by its binding on the main thread, plain values in tests.
  struct Owner {
    std::filesystem::path storage;  // the desk storage folder
    std::string profileName;
    std::optional<std::string> coordinatorAddress;  // another Mac coordinates the desk
  };

  // An approval the console user has just given, bound to that console, to
  // the local consent generation and to the desk and shortcut files it was
  // shown against; re-checked before every use.
  struct Prepared {
    RemoteSharedApprovalScope scope;
    RemoteConsoleScope console;
    std::string consentGeneration;
    std::optional<DeskProfileTarget> profileTarget;
    std::optional<ShortcutSettingsTarget> shortcutTarget;

    // forbidden unless every one of `actions` was approved.
    Expected<void, RemoteError> requireActions(const std::set<std::string>& actions) const;
  };

  // Asks the console user, when the capabilities touch the shared desk and
  // there is anything to ask, and gives the approved scope. Absent: nothing
  // to ask, a refusal, nothing chosen, or an alert ended by `cancel`.
  // forbidden for every unmet precondition and every inconsistent choice.
  static Expected<std::optional<Prepared>, RemoteError> prepare(
      const Environment& environment, const RemoteConfiguration& configuration, const std::string& deviceID,
      const RemoteCapabilitySet& caps, std::optional<int64_t> expiresAt,
      const std::optional<std::set<std::string>>& requestedActions,
      const platform::CancellationToken& cancel = platform::CancellationToken());

  // The full check, for callers outside this family.
  static Expected<void, RemoteError> requireDelegationPrepared(const Environment& environment,
                                                               const Prepared& prepared,
                                                               const RemoteConfiguration& configuration);
  // The cheap check, then the desk profile, this Mac's screens (a fresh
  // helper snapshot, up to 15 s), the shortcut files and the registered work
  // display as the approval saw them, then the cheap check again.
  static Expected<void, RemoteError> requirePrepared(const Environment& environment, const Prepared& prepared,
                                                     const RemoteConfiguration& configuration);
  // Console, user, installation, consent generation, configuration, pin,
  // expiry and authority tag: no helper, no desk files.
  static Expected<void, RemoteError> requirePreparedCheap(const Environment& environment, const Prepared& prepared,
                                                          const RemoteConfiguration& configuration);

  // Publishes a paired controller's approval as its marker, unchanged and
  // without an end, while `requirePrepared` holds (checked again under the
  // store's lock before each file is put in place).
  static Expected<void, RemoteError> publishNative(const Environment& environment, const Prepared& prepared,
                                                   const RemoteConfiguration& configuration);
  // Publishes the approval for one delegated issuance (selector kind "a1"),
  // ending at `expiresAt`, which must be the scope's and still ahead.
  // `finalAdmission` runs after every `requirePrepared`.
  static Expected<void, RemoteError> publishDelegation(const Environment& environment, const Prepared& prepared,
                                                       const RemoteConfiguration& configuration,
                                                       const std::string& issuanceID, int64_t expiresAt,
                                                       const RemoteAdmission& finalAdmission);
  // Removes every marker and the index.
  static Expected<void, RemoteError> retireAll(const Environment& environment);

  // The grant of one request: exactly what its action needs of the marker
  // that the proof's selector finds. Absent means no shared grant, never a
  // refusal; only the store, the identity and the work registration fail.
  static Expected<std::optional<ControlSharedGrant>, RemoteError> resolve(const Environment& environment,
                                                                         const RemoteActorProof& proof,
                                                                         const RemoteExecutionContext& context,
                                                                         const RemoteCommand& command,
                                                                         const RemoteConfiguration& configuration,
                                                                         const Owner& owner);
  // Whether a resolved grant still holds; every doubt answers false.
  static bool current(const Environment& environment, const ControlSharedGrant& grant,
                      const RemoteConfiguration& configuration, const Owner& owner,
                      const RemoteExecutionContext& context);

  // The helper at `helper` asked for one snapshot on standard input (15 s);
  // indeterminate unless it holds 1 to 64 connected local screens, all of
  // its own device and all different.
  static Expected<Snapshot, RemoteError> localSnapshot(const std::filesystem::path& helper);
  // The bundle identifier at the build root, else the production one.
  static std::string installation();
};

}  // namespace tw
