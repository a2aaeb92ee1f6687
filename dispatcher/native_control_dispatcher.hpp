#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "dispatcher/control_device_adapters.hpp"
#include "dispatcher/detached_operations.hpp"
#include "dispatcher/native_admissions.hpp"
#include "dispatcher/native_issuing.hpp"
#include "dispatcher/native_write.hpp"
#include "dispatcher/remote_mac_settings_interface.hpp"
#include "platform/runtime/tasks/task_context.hpp"
#include "remote/agent/remote_agent_mode_controller.hpp"
#include "remote/authority/remote_control_task_scope.hpp"
#include "remote/host/remote_command.hpp"
#include "remote/host/remote_console_scope.hpp"
#include "remote/host/remote_execution_context.hpp"
#include "remote/permits/remote_local_consent.hpp"
#include "remote/permits/remote_native_capture.hpp"
#include "remote/permits/remote_native_leases.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_json.hpp"

namespace tw {

class QuorvaneModel;
class RemoteCaptureBuffer;
namespace platform {
class Clock;
class Console;
class Log;
class Permissions;
}  // namespace platform

// Executes one action of the remote command schema on this Mac, for local
// agents (through the local agent broker) and for controllers on other Macs
// (through the remote Mac controller); each of them owns one dispatcher.
// Every action passes one frame: a control token of its own, admission
// through the process-wide arbiter and the local consent's GUI operation, a
// refresh of its context before each native step, and one common exit that
// gives back everything the execution took. Both dispatchers share the
// arbiter and the capture buffer, so at most one control action runs in the
// background agent at a time, whoever asked.
//
// Used only on the main thread. The owner model is held weakly: an owner
// that is gone fails executions with offline. What executions touch lives in
// a state that each running execution shares, so that an execution still
// running when its dispatcher is let go ends through its common exit all the
// same.
class NativeControlDispatcher {
 public:
  using Result = RemoteJSON::Object;
  // The caller's gate for actions that change this Mac.
  using Allowed = std::function<bool()>;
  // The authority under which native permits are issued for a context, none
  // once the context's authority is no longer valid.
  using Authority = std::function<std::optional<std::string>(const RemoteExecutionContext&)>;
  // The status menu, when one exists now.
  using Menu = std::function<std::optional<ControlStatusMenu>()>;
  using CurrentConsole = std::function<RemoteConsoleScope()>;
  // The screenshot of the display whose UUID text is exactly `uuid`.
  using NativeCapture = std::function<QCoro::Task<Expected<RemoteCapture, RemoteError>>(
      std::string uuid, RemoteExecutionContext context, platform::TaskContext task)>;
  class Execution;
  // What runs inside the frame once an execution is admitted: the routing of
  // the action to its family.
  using Action = std::function<QCoro::Task<Expected<Result, RemoteError>>(Execution&)>;

  // How long `close` waits for the running executions, and how often it looks.
  static constexpr std::chrono::seconds closeBound{10};
  static constexpr std::chrono::milliseconds closeStep{20};

  // What the dispatcher reads of this Mac and how it acts. Members left
  // empty are this process's own; tests give their own.
  struct Environment {
    std::filesystem::path directory;  // the control directory: ControlEnvironment::directory()
    const platform::Clock* clock = nullptr;  // the system clock
    CurrentConsole console;                  // RemoteNativeConsole::current
    platform::Log* log = nullptr;            // the system log
    // The action step; `standardAction` when empty.
    Action action;
    // Where the agent mode controller reads this Mac; its standard one when none.
    std::optional<RemoteAgentModeController::Environment> agent;
    // Told each step of a common exit as it runs ("lease", "transaction",
    // "pending", "consent", "arbiter"); for tests.
    std::function<void(std::string_view)> exitTrace;
    // Whether this application is trusted for Accessibility now; its grant
    // in `permissions` when empty.
    std::function<bool()> accessibilityTrusted;
    // What the detached lock and input work act through; this Mac's when empty.
    LockFacilities lockFacilities;
    InputFacilities inputFacilities;
    // The privacy grants of this application and the console facility that
    // tells whether secure event input is on; this Mac's when null.
    platform::Permissions* permissions = nullptr;
    const platform::Console* platformConsole = nullptr;
    // The screenshot of an ordinary display; RemoteNativeCapture::capture
    // on this Mac when empty.
    NativeCapture nativeCapture;
  };

  // `settings` are the desk settings actions; every owner hands in its own
  // (a null one refuses them all).
  NativeControlDispatcher(QPointer<QuorvaneModel> owner, Allowed allowed, Authority authority, Menu menu,
                          std::optional<ControlNotifications> notifications,
                          std::shared_ptr<const RemoteMacSettingsInterface> settings);
  NativeControlDispatcher(QPointer<QuorvaneModel> owner, Allowed allowed, Authority authority, Menu menu,
                          std::optional<ControlNotifications> notifications,
                          std::shared_ptr<const RemoteMacSettingsInterface> settings, Environment environment);
  ~NativeControlDispatcher();
  NativeControlDispatcher(const NativeControlDispatcher&) = delete;
  NativeControlDispatcher& operator=(const NativeControlDispatcher&) = delete;

  // The only entry for actions. `outer` is the control context of the
  // calling task: a closed token there fails with expired. The action runs
  // under a token of its own, closed once the execution ended. offline once
  // closed or without an owner, busy while another execution runs or a local
  // consent holds the Mac, the refresh's failures, then the action's.
  QCoro::Task<Expected<Result, RemoteError>> execute(RemoteCommand command, RemoteExecutionContext context,
                                                     ControlContext outer = {}, platform::TaskContext task = {});

  // Stops the dispatcher for good: new executions fail with offline, running
  // ones at their next refresh; every peer's leases are invalidated, the
  // shared capture buffer emptied and agent mode closed. Returns once no
  // execution runs, or after `closeBound` of clock time, logging how many
  // still run; those end through their own common exit.
  QCoro::Task<> close();

  // The agent mode controller, made on first access.
  RemoteAgentModeController& agent();
  // The function that tells the agent controller whether this Mac runs for
  // itself: false once the dispatcher or its owner is gone.
  RemoteAgentModeController::Local agentLocal() const;
  bool hasAgent() const;

  RemoteCaptureBuffer& captures();
  RemoteNativeLeases& leases();
  const std::filesystem::path& directory() const;
  bool stopping() const;
  // Executions admitted and not yet finished.
  int64_t pending() const;

  // The action step unless the environment gives another: the routing of
  // the command to its action family.
  static QCoro::Task<Expected<Result, RemoteError>> standardAction(Execution& execution);

 private:
  struct State;

  static QCoro::Task<Expected<Result, RemoteError>> run(std::shared_ptr<State> state, RemoteCommand command,
                                                        RemoteExecutionContext context, ControlContext outer,
                                                        platform::TaskContext task);
  static QCoro::Task<Expected<Result, RemoteError>> owned(std::shared_ptr<State> state, RemoteCommand command,
                                                          RemoteExecutionContext context, ControlContext control,
                                                          platform::TaskContext task);
  static QCoro::Task<> closing(std::shared_ptr<State> state, RemoteAgentModeController* agent);
  // The agent mode controller of `state`, made on first access.
  static RemoteAgentModeController& agentOf(const std::shared_ptr<State>& state);
  // Whether this Mac runs for itself, as long as the dispatcher and its owner live.
  static RemoteAgentModeController::Local localOf(std::weak_ptr<const bool> alive, std::weak_ptr<State> state);
  // The admission of an approval action: the publication transaction taken
  // for the execution and its working context replaced by the publication
  // context.
  static QCoro::Task<Expected<void, RemoteError>> approve(std::shared_ptr<State> state, Execution* execution);

  std::shared_ptr<State> state_;
  // Expires with the dispatcher itself, not with the state that running
  // executions keep: what holds the dispatcher weakly holds this.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

// One admitted execution: the frame the action step runs in. It holds the
// claims of admission (the arbiter, the consent operation, the count of
// pending executions) and what the action took (the native permit's lease,
// the publication transaction), and gives them all back in its common exit,
// exactly once: from `finish`, or from its destructor when the coroutine
// that owned it was destroyed before it finished.
class NativeControlDispatcher::Execution {
 public:
  ~Execution();
  Execution(const Execution&) = delete;
  Execution& operator=(const Execution&) = delete;

  const RemoteCommand& command() const { return command_; }
  // The working context; the approval path may replace it.
  RemoteExecutionContext context;
  // The owner model, null once it is gone.
  QuorvaneModel* owner() const;
  // The execution's control token, for everything the action runs.
  const ControlContext& control() const { return control_; }
  const platform::TaskContext& task() const { return task_; }

  // The context refresh, before each native step: expired once the
  // execution's token closed, offline once the dispatcher stops or the owner
  // is gone, offline when the authority answers none, the context's own
  // requireCurrent, and authenticationRequired when the console differs from
  // the context's scope in any field.
  QCoro::Task<Expected<void, RemoteError>> current(RemoteExecutionContext context) const;

  // Records the native permit the action was issued: the common exit
  // removes its lease.
  void recordPermit(std::string id);
  // Records the publication transaction the action took and how to release it.
  void holdTransaction(std::function<void()> release);
  // The publication transaction an approval action holds, none for others.
  const std::optional<std::string>& transactionID() const { return transactionID_; }

  // ---- Native permits and the helper ----
  // What issuing a permit takes of this execution: its dispatcher's authority
  // and lease table, this execution's refresh and the owner.
  NativeIssuing issuing() const;
  // Issues the action's permit and records it, so that the exit removes its
  // lease; the failures of issueNativePermit.
  QCoro::Task<Expected<RemoteNativePermit, RemoteError>> permit(RemoteJSON::Object args, bool includeProfileGuard);
  // The permitted helper write of `request` under the working context.
  QCoro::Task<Expected<RPCResponse, RemoteError>> nativeWrite(RPCRequest request, double limit = nativeWriteLimit);

  // ---- What the action takes of the owner ----
  // Sets the owner's busy and remembers that this execution raised it.
  void raiseBusy();
  bool raisedBusy() const { return busyRaised_; }
  // Binds the owner's remote transaction `id` to this execution: the common
  // exit releases it, and only while the owner still carries it.
  void holdRemoteTransaction(std::string id);
  // The token of the display settings preview the helper accepted.
  void acceptPreview(std::string token) { previewToken_ = std::move(token); }

  // How an action ends after one of its awaited steps failed. Each kind has
  // its own first step; the common exit does the rest.
  enum class Exit {
    plain,     // none
    lease,     // the permit's lease removed
    settings,  // the permit's lease removed, when a permit was issued
    busy,      // the owner's busy lowered, when this execution raised it
    rollback,  // the accepted preview cancelled, then as busy
  };
  // Runs the own first step of `kind` and gives back `error` unchanged, for
  // the action to fail with: an exit never replaces the error that reached it.
  QCoro::Task<RemoteError> exit(Exit kind, RemoteError error);

  // ---- Admissions, detached device work and closures ----
  // The re-check of `permit` against this Mac as the dispatcher reads it.
  PermitRecheck recheck(const RemoteNativePermit& permit) const;
  // The admission of the monitor write and of the lock.
  DeviceAdmission deviceAdmission(const RemoteNativePermit& permit) const;
  std::function<bool()> dismissalAdmission(const RemoteNativePermit& permit) const;
  // The shortcut edit's admission for the switches `fields` changes.
  std::function<Expected<void, RemoteError>()> shortcutAdmission(const RemoteNativePermit& permit,
                                                                std::set<std::string> fields) const;
  // The lock, input and pointer work of the command, in a job of its own.
  QCoro::Task<Expected<Result, RemoteError>> lock(const RemoteNativePermit& permit) const;
  QCoro::Task<Expected<Result, RemoteError>> input(const RemoteNativePermit& permit) const;
  QCoro::Task<Expected<Result, RemoteError>> movePointer(const RemoteNativePermit& permit) const;
  // For the agent mode's start: the lease removal, which does nothing once
  // the dispatcher is gone, and the issuer of further permits for the
  // command's arguments with the profile guard, offline once it is gone.
  RemoteAgentModeController::ReleasePermit releasePermit() const;
  RemoteAgentModeController::PostAllocationPermit postAllocationPermit() const;
  // The settings bridge's helper write under the working context as it is
  // now; offline once the dispatcher is gone.
  RemoteMacSettingsInterface::NativeWrite settingsNativeWrite() const;

  bool allowed() const;
  // ---- What the routing reads of its dispatcher ----
  // The authority permits are issued under for `context`; none once it lapsed.
  std::optional<std::string> authority(const RemoteExecutionContext& context) const;
  std::optional<ControlStatusMenu> menu() const;
  const std::optional<ControlNotifications>& notifications() const;
  const RemoteMacSettingsInterface& settings() const;
  // Whether this application is trusted for Accessibility now, and the
  // function that tells it later.
  bool accessibilityTrusted() const;
  std::function<bool()> accessibilityCheck() const;
  // The console scope as it is now.
  RemoteConsoleScope console() const;
  // Whether this application may post events and capture the screen, and
  // whether secure event input is on, now.
  bool postAccess() const;
  bool screenCaptureAccess() const;
  bool secureInput() const;
  // Whether the screen-lock entry point could be loaded.
  bool lockAvailable() const;
  // The dispatcher's agent mode controller, made on first access.
  RemoteAgentModeController& agent() const;
  RemoteNativeLeases& leases() const;
  RemoteCaptureBuffer& captures() const;
  // The screenshot of the display `uuid` under `context`, through the
  // dispatcher's capture facility.
  QCoro::Task<Expected<RemoteCapture, RemoteError>> nativeCapture(std::string uuid,
                                                                  RemoteExecutionContext context) const;
  const std::filesystem::path& directory() const;

  // The common exit: the owner's busy lowered when this execution raised it
  // and no exit has lowered it yet, the permit's lease removed, the
  // transaction released, the pending count lowered, the consent operation
  // dropped, the arbiter left, each only when it was taken. Later calls do
  // nothing.
  void finish();

 private:
  friend class NativeControlDispatcher;

  Execution(std::shared_ptr<State> state, RemoteCommand command, RemoteExecutionContext context,
            QPointer<QuorvaneModel> owner, ControlContext control, platform::TaskContext task);
  // Admission, taking the claims in order (arbiter, consent operation, the
  // pending count); a failure gives back exactly what was taken.
  static Expected<std::unique_ptr<Execution>, RemoteError> admit(std::shared_ptr<State> state, RemoteCommand command,
                                                                 RemoteExecutionContext context, ControlContext control,
                                                                 platform::TaskContext task);
  static QCoro::Task<Expected<void, RemoteError>> refresh(std::shared_ptr<State> state, ControlContext control,
                                                          RemoteExecutionContext context,
                                                          platform::TaskContext task);
  void trace(std::string_view step) const;
  void removePermitLease();
  void lowerRaisedBusy();
  // Issuing over the dispatcher's state with `refresh` as the context refresh.
  static NativeIssuing issuingOver(const std::shared_ptr<State>& state, NativeIssuing::Refresh refresh);
  // The coroutines of the closures, which take everything by value: the
  // function that started one may be gone before it ends.
  static QCoro::Task<Expected<RemoteNativePermit, RemoteError>> issueIfAlive(
      std::weak_ptr<const bool> alive, std::weak_ptr<State> weak, NativeIssuing::Refresh refresh,
      RemoteExecutionContext context, RemoteJSON::Object args);
  static QCoro::Task<Expected<RPCResponse, RemoteError>> writeIfAlive(std::weak_ptr<const bool> alive,
                                                                      std::weak_ptr<State> weak,
                                                                      NativeIssuing::Refresh refresh,
                                                                      RemoteExecutionContext context,
                                                                      RPCRequest request);

  std::shared_ptr<State> state_;
  RemoteCommand command_;
  QPointer<QuorvaneModel> owner_;
  ControlContext control_;
  platform::TaskContext task_;
  std::optional<std::string> arbiter_;
  std::optional<RemoteLocalConsent::Operation> consent_;
  bool counted_ = false;
  std::optional<std::string> permit_;
  std::function<void()> transaction_;
  std::optional<std::string> transactionID_;
  bool busyRaised_ = false;
  std::optional<std::string> previewToken_;
  bool finished_ = false;
};

}  // namespace tw
