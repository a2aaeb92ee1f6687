#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"
#include "platform/runtime/tasks/task_context.hpp"
#include "remote/agent/physical_panel_failure.hpp"
#include "remote/agent/physical_panel_request.hpp"
#include "remote/agent/physical_panel_environment.hpp"
#include "remote/agent/physical_panel_profile.hpp"
#include "remote/agent/remote_work_display_local_profile.hpp"
#include "remote/agent/remote_work_display_records.hpp"
#include "remote/checks/control_work_publication_registration.hpp"
#include "remote/control/control_work_publication_binding.hpp"
#include "remote/host/remote_execution_context.hpp"
#include "remote/permits/remote_native_capture.hpp"
#include "remote/permits/remote_native_permit.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_json.hpp"

namespace tw {

namespace platform {
class Permissions;
class VirtualDisplays;
}  // namespace platform
namespace RemotePhysicalPanelProvider {
class Session;
}
class RemotePhysicalInputStop;
class RemoteWorkDisplayManager;

// The monitor-sleep work mode of this Mac, mode "panelSleep": while a
// session runs, the monitors of the local panel profile sleep under a lease
// held by a panel worker child, a virtual work display hosts the agent, and
// physical input, the lease's end, a lapse of authority or a stop ends it and
// wakes the monitors. The controller owns at most one session (being started
// or active), keeps the recovery marker in step with it, and answers the
// state, eligibility and status record the dispatcher reports.
//
// One controller per dispatcher, made on first use; it lives on the main
// thread and is used only there. `generation` is its cancellation token:
// every start that claims the controller and every close moves it on, and
// work made for a session acts only while the value it captured is current.
class RemoteAgentModeController {
 public:
  // Whether this Mac may run agent mode for itself (it is the only member of
  // its shared desk); given by whoever makes the controller.
  using Local = std::function<bool()>;
  using ReleasePermit = std::function<void(const std::string& permitID)>;
  // Issues the native permit for a context that names the allocated work
  // display (given by the dispatcher).
  using PostAllocationPermit =
      std::function<QCoro::Task<Expected<RemoteNativePermit, RemoteError>>(RemoteExecutionContext)>;
  using PanelSession = std::shared_ptr<RemotePhysicalPanelProvider::Session>;
  // Starts the panel worker for a request: this program's own executable
  // unless a test gives its own.
  using PanelStart =
      std::function<QCoro::Task<Expected<PanelSession, PhysicalPanelError>>(PhysicalPanelRequest)>;
  // Installs the physical input tap that calls its argument.
  using InputStopMaker =
      std::function<Expected<std::shared_ptr<RemotePhysicalInputStop>, RemoteError>(std::function<void()>)>;
  // Re-checks a delivered capture against the live session.
  using CaptureValidation = std::function<QCoro::Task<Expected<void, RemoteError>>()>;
  struct WorkCapture {
    RemoteCapture capture;
    CaptureValidation validation;
  };

  // The running session. A plain value.
  struct Active {
    RemoteWorkDisplayTarget target;
    RemoteWorkDisplayOwner owner;  // the caller's peer, its authorization ID as session, its console scope
    std::shared_ptr<RemotePhysicalPanelProvider::Session> session;  // the parent's handle of the panel worker
    RemoteExecutionContext context;  // with the work display's allocation token
    int64_t expiresAt = 0;           // the lease's end, whole seconds since 1970
    std::string permitID;            // the native permit issued once the work display was made
    std::filesystem::path directory;  // the control directory
    ReleasePermit releasePermit;
  };

  // The native permit of a start in progress, revoked if the start is
  // abandoned.
  struct PendingPermit {
    std::string id;
    std::filesystem::path directory;  // the control directory the permit's lease file lies in
  };

  // What the controller reads of this Mac. Members left empty are this
  // process's own; tests give their own.
  struct Environment {
    // The remote state directory (profiles and recovery marker), displays
    // and console.
    RemotePhysicalPanelProvider::Environment panels;
    platform::Permissions* permissions = nullptr;
    std::string bundleID;  // whose listen access counts
    platform::VirtualDisplays* virtualDisplays = nullptr;
    PanelStart panelStart;     // RemotePhysicalPanelProvider::start with this program when empty
    InputStopMaker inputStop;  // RemotePhysicalInputStop::make on this Mac when empty

    // The control directory, this Mac and this process's own bundle.
    static Environment standard();

    platform::Permissions& permissionsOrSystem() const;
    platform::VirtualDisplays& virtualDisplaysOrSystem() const;
    std::filesystem::path recoveryURL() const;
    std::filesystem::path workProfileURL() const;
    // Both profiles that make agent mode possible read and validate.
    bool bothProfilesRead() const;
  };

  static constexpr uint32_t displayCapacity = 32;
  // How often the session monitor checks a running session.
  static constexpr std::chrono::milliseconds monitorInterval{100};

  explicit RemoteAgentModeController(Local local, Environment environment = Environment::standard());
  ~RemoteAgentModeController();
  RemoteAgentModeController(const RemoteAgentModeController&) = delete;
  RemoteAgentModeController& operator=(const RemoteAgentModeController&) = delete;

  // The remote host identity this Mac serves, replacing an earlier one.
  void bindHost(std::string identity);

  // "active" while a session runs, "inactive" otherwise (a start still in
  // progress included).
  std::string state() const;

  // Whether a start may go ahead now: the recovery marker is clear (or
  // carries this controller's own lease while its session is started or
  // runs), no wake failed, the process may listen to input, this Mac runs
  // for itself, both profiles read, the panel profile names the bound host,
  // and virtual displays can be made. Never fails: every problem is false.
  bool eligibility() const;

  // The work display manager, made on first use and held for the
  // controller's lifetime; the work display actions hold it weakly.
  std::shared_ptr<RemoteWorkDisplayManager> manager();

  // Whether exactly the profile's panels and the work display `workID` are
  // online: indeterminate when the online list cannot be trusted;
  // unsupported for a built-in display or one without a UUID; conflict for
  // any other difference.
  Expected<void, RemoteError> allTargetsMatch(const RemotePhysicalPanelProvider::LocalProfile& profile,
                                              uint32_t workID) const;

  // The status record of agent mode, with exactly its seven keys.
  RemoteJSON::Object projection(bool active, const std::optional<std::string>& work,
                                std::optional<int64_t> expires, const std::vector<std::string>& recovery) const;

  // Revokes the pending start's permit by removing its live lease file
  // (a missing file is fine), then forgets it. Never fails.
  void invalidatePendingPermit();

  // Clears the recovery marker when it still carries the lease this
  // controller wrote, and forgets that lease in every case. A record of
  // someone else, or one without a lease, stays as it is. Never fails.
  void clearRecoveryMarker();

  // Turns agent mode on for the caller: the work display, a second permit
  // bound to it, the recovery marker, the panel worker, the input stop and
  // the watchers. Every failure after the controller is claimed rolls back
  // what was made. The status record with "state" "active" on success.
  QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> start(RemoteExecutionContext context, int64_t seconds,
                                                              RemoteNativePermit permit,
                                                              std::filesystem::path directory,
                                                              ReleasePermit releasePermit,
                                                              PostAllocationPermit postAllocationPermit,
                                                              platform::TaskContext task);

  // The owner's stop: forbidden for anyone else (nothing is closed);
  // indeterminate when panels may still be dark afterwards.
  QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> stop(RemoteExecutionContext context,
                                                             platform::TaskContext task);

  // Ends the session of `peer` (any session without a peer): the input tap
  // closed, the panels woken, then the work display removed. Closes never
  // overlap. Never fails: the inactive record with the recovery failures.
  QCoro::Task<RemoteJSON::Object> close(std::optional<std::string> peer);

  // A capture of the work display with its validation, or nothing when
  // `uuid` is not the work display; expired for the work display while no
  // session runs or while it closes, forbidden for a caller not the owner.
  QCoro::Task<Expected<std::optional<WorkCapture>, RemoteError>> capture(std::string uuid,
                                                                        RemoteExecutionContext context,
                                                                        platform::TaskContext task);

  // Whether `target` is still the live session of the context's caller;
  // expired once it ended or changed.
  QCoro::Task<Expected<void, RemoteError>> validateCapture(RemoteWorkDisplayTarget target,
                                                           RemoteExecutionContext context,
                                                           platform::TaskContext task);

  // Where the work registration reads the two profiles, through the readers
  // of agent mode.
  ControlWorkPublicationRegistration::Environment registrationEnvironment() const;
  // The same for the remote state directory `directory`.
  static ControlWorkPublicationRegistration::Environment registrationEnvironment(std::filesystem::path directory);

 private:
  friend class RemoteAgentModeControllerPeer;  // tests

  // The weak handle that watchers, handlers and checks hold: it expires
  // with the controller.
  struct Lifetime {
    RemoteAgentModeController* controller;
  };
  using Weak = std::weak_ptr<Lifetime>;
  static RemoteAgentModeController* alive(const Weak& weak);
  // Runs validateCapture for `target` while the controller lives; expired
  // once it is gone.
  static CaptureValidation liveCheck(Weak weak, RemoteWorkDisplayTarget target, RemoteExecutionContext validation);

  // What a start made so far, for its rollback.
  struct Made {
    std::optional<RemoteNativePermit> allocatedPermit;
    PanelSession session;
    std::optional<RemoteWorkDisplayTarget> target;
  };
  QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> claimed(RemoteExecutionContext context, int64_t seconds,
                                                                RemoteNativePermit permit,
                                                                std::filesystem::path directory,
                                                                ReleasePermit releasePermit,
                                                                PostAllocationPermit postAllocationPermit,
                                                                RemoteWorkDisplayLocalProfile work,
                                                                RemotePhysicalPanelProvider::LocalProfile panel,
                                                                ControlWorkPublicationBinding binding,
                                                                std::string token, int64_t g, Made& made,
                                                                platform::TaskContext task);
  QCoro::Task<> rollBack(Made made, ReleasePermit releasePermit, int64_t g);
  Expected<void, RemoteError> requirePermit(const RemoteNativePermit& permit, const std::filesystem::path& directory,
                                            std::optional<std::string> ownedWorkToken) const;
  int64_t nowSeconds() const;
  PanelStart panelStart() const;

  static void onPhysicalInput(Weak weak, int64_t g);
  static QCoro::Task<> closeFromWatcher(Weak weak, int64_t g);
  static QCoro::Task<> watchCompletion(Weak weak, PanelSession session, int64_t g,
                                       platform::CancellationToken cancellation);
  static QCoro::Task<> runMonitor(Weak weak, int64_t g, platform::CancellationToken cancellation);

  std::shared_ptr<RemoteWorkDisplayManager> manager_;
  std::optional<Active> active_;
  std::optional<RemoteWorkDisplayOwner> pendingOwner_;
  std::optional<std::string> hostIdentity_;
  int64_t generation_ = 0;
  bool recovering_ = false;  // while a close runs
  bool starting_ = false;    // while a start runs
  std::optional<platform::CancellationToken> monitor_;
  std::optional<platform::CancellationToken> completionWatch_;
  std::optional<std::string> closingUUID_;
  std::vector<std::string> recoveryFailures_;  // panels whose wake failed or is unknown; never emptied
  std::optional<std::string> recoveryMarker_;  // the lease of the "inProgress" marker this controller wrote
  std::optional<PendingPermit> pendingPermit_;
  std::shared_ptr<RemotePhysicalInputStop> physicalStop_;
  Local local_;
  Environment environment_;
  std::shared_ptr<Lifetime> lifetime_ = std::make_shared<Lifetime>(Lifetime{this});
};

}  // namespace tw
