#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "contracts/display_settings_inventory.hpp"
#include "contracts/display_text_size_match.hpp"
#include "desk/desk_profile_target.hpp"
#include "model/display_text_size_preferences.hpp"
#include "model/profile.hpp"
#include "model/screen.hpp"
#include "platform/runtime/tasks/task_context.hpp"
#include "remote/authority/remote_control_task_scope.hpp"
#include "remote/host/remote_command.hpp"
#include "remote/host/remote_console_scope.hpp"
#include "remote/host/remote_execution_context.hpp"
#include "remote/permits/remote_native_permit.hpp"
#include "remote/protocol/remote_capability.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_json.hpp"
#include "remote/shared/remote_shared_control_adapter.hpp"
#include "remote/shared/remote_shared_membership.hpp"
#include "rpc/rpc_request.hpp"
#include "rpc/rpc_response.hpp"

namespace tw {

class QuorvaneModel;

// The seven desk-settings actions that remote controllers and local agents
// send: reading and changing this Mac's display names, its arrangement and
// the physical text size of its displays. Stateless: every function reads the
// central model (and its display settings model) afresh, on the main thread
// where they live.
//
// Every action is admitted against the caller's shared grant and the
// shared-desk membership; a write also needs a native permit and a free
// model, and runs as a remote transaction bound to the model, whose two
// hooks re-admit the caller at each commit and each native request the model
// makes meanwhile. Results leave only through the execution context's result
// authorization, bound to the profile files they were computed from.
//
// The control token of the execution travels in the ControlContext handed to
// `execute`, never in process-wide state: coroutines of the main thread
// interleave at every co_await, and the token is what tells this write's
// requests from everyone else's.
struct RemoteMacSettings {
  using Actions = std::set<std::string, std::less<>>;
  using Inventories = std::vector<DisplaySettingsInventory>;
  // A result dictionary, ready for JSON.
  using Result = RemoteJSON::Object;
  // Sends one helper request to this Mac's helper through the permitted
  // native path; fails with the error of that path.
  using NativeWrite = std::function<QCoro::Task<Expected<RPCResponse, RemoteError>>(RPCRequest)>;

  // At most this many local displays in a layout or text-size result.
  static constexpr size_t maximumDisplays = 64;
  // In the model's storage folder; read here, written by the display settings model.
  static constexpr const char* textSizeFile = "text-size-preferences.json";

  // One write after its admission and binding, as its procedure gets it.
  struct Write {
    RemoteCommand command;
    QPointer<QuorvaneModel> owner;
    RemoteExecutionContext context;
    ControlContext control;
    platform::TaskContext task;
    RemoteSharedControlAdapter adapter;
    RemoteCapability capability;
  };
  // The procedure of one write action, run inside its transaction with both
  // hooks installed; gives the action's result.
  using WriteProcedure = std::function<QCoro::Task<Expected<Result, RemoteError>>(Write)>;
  // The console session of this moment, against which permits are checked.
  using ConsoleScope = std::function<RemoteConsoleScope()>;

  // What an execution runs with besides its request.
  struct Environment {
    WriteProcedure write;  // none: `writeProcedure`
    ConsoleScope console;  // none: RemoteNativeConsole::current
  };

  // ---- Admission ----
  static const Actions& actions();
  static const Actions& writes();
  // The shared-desk facts of the model's state of this moment, the stored
  // profile read afresh.
  static RemoteSharedMembership membership(QuorvaneModel& owner);
  static bool local(QuorvaneModel& owner);
  static bool namesLocal(QuorvaneModel& owner);
  // An adapter whose every admission computes the membership afresh.
  static RemoteSharedControlAdapter adapter(QuorvaneModel& owner);
  // Whether a write may start now; a write joins the bound transaction when
  // `transaction` is the model's.
  static bool available(QuorvaneModel& owner, const std::optional<std::string>& transaction,
                        const std::optional<std::string>& action);
  // The caller's shared grant must cover `action` on this Mac's connected
  // displays (no displays for the shortcut actions) and the shortcut
  // `fields`; forbidden without a grant.
  static Expected<void, RemoteError> requireShared(QuorvaneModel& owner, const RemoteExecutionContext& context,
                                                   std::string_view action, const std::set<std::string>& fields);

  // ---- Execution ----
  // Admits and runs one of the seven actions. `permit` is needed by writes
  // and checked against `directory`; a write joins `inheritedTransaction`
  // when given, else binds its own transaction and releases it on every way
  // out.
  static QCoro::Task<Expected<Result, RemoteError>> execute(
      RemoteCommand command, QPointer<QuorvaneModel> owner, RemoteExecutionContext context,
      std::optional<RemoteNativePermit> permit, std::filesystem::path directory,
      std::optional<std::string> inheritedTransaction, NativeWrite nativeWrite, ControlContext control,
      platform::TaskContext task, Environment environment = {});

  // The write checks run before the binding and again by both hooks: the
  // control token, the publication plan, the grant, the commit admission and
  // the permit.
  static Expected<void, RemoteError> requireWrite(QuorvaneModel& owner, const RemoteExecutionContext& context,
                                                  const ControlContext& control, const RemoteNativePermit& permit,
                                                  const std::filesystem::path& directory, std::string_view action,
                                                  RemoteCapability capability, const ConsoleScope& console);

  // The two hooks of a bound write, for the model's `remoteCommitAdmission`
  // and `remoteNativeRequest`; each holds the model weakly.
  struct Hooks {
    QPointer<QuorvaneModel> owner;
    RemoteExecutionContext context;
    ControlContext control;
    RemoteNativePermit permit;
    std::filesystem::path directory;
    std::string action;
    RemoteCapability capability;
    std::string transaction;  // the write's transaction identity
    NativeWrite nativeWrite;
    ConsoleScope console;
  };
  static void installHooks(QuorvaneModel& owner, Hooks hooks);

  // ---- The four writes ----
  // Each runs inside its write's transaction, compares the value the caller
  // last read ("expected") with the current one (conflict when they
  // differ), makes the change the way a change at the desk is made, and
  // gives the re-read result of its kind.
  static QCoro::Task<Expected<Result, RemoteError>> setDisplayName(Write write);
  static QCoro::Task<Expected<Result, RemoteError>> setLayout(Write write);
  static QCoro::Task<Expected<Result, RemoteError>> setTextSize(Write write);
  static QCoro::Task<Expected<Result, RemoteError>> setIndividualSize(Write write);
  // The procedure of the write's action, the default of `Environment::write`.
  static QCoro::Task<Expected<Result, RemoteError>> writeProcedure(Write write);

  // ---- Results and the projection binding ----
  // What a result was computed from: the selected profile file as captured,
  // its aliases and, for a size action whose profile has no text-size
  // preferences, the bytes of the separate text-size file.
  struct ProjectionBinding {
    DeskProfileTarget target;
    std::optional<Profile> profile;  // none without a profile file
    std::map<std::string, std::string> aliases;
    bool usesLegacy = false;
    std::optional<std::string> legacy;  // none when the file is absent
  };
  static Expected<ProjectionBinding, RemoteError> observe(QuorvaneModel& owner, std::string_view action);
  static std::string named(const Screen& screen, const std::map<std::string, std::string>& aliases);
  // The connected displays of this Mac among `list`, in its order.
  static std::vector<Screen> localDisplays(const QuorvaneModel& owner, const std::vector<Screen>& list);
  // {"screens": [{"screenID", "displayUUID", "name"}]}.
  static Result nameResult(QuorvaneModel& owner, const ProjectionBinding& binding);
  // {"expected", "screens": [{"screenID", "displayUUID", "frame"}]} of the
  // observed local displays.
  static Expected<Result, RemoteError> layoutResult(QuorvaneModel& owner);
  // {"revision", "commonSteps", "displays"} of the non-virtual `values`,
  // under `fixedPolicy`, else under the saved preferences.
  static Expected<Result, RemoteError> sizing(QuorvaneModel& owner, const Inventories& values,
                                              const std::optional<DisplayTextSizePreferences>& fixedPolicy);
  // `list` without its virtual displays (an absent flag counts as not virtual).
  static Inventories withoutVirtual(const Inventories& list);
  // The pure part of `sizing`, given the planned shared steps and matches.
  static Expected<Result, RemoteError> textSizeResult(const Inventories& values,
                                                      const DisplayTextSizePreferences& preferences,
                                                      const std::vector<double>& commonSteps,
                                                      const std::vector<DisplayTextSizeMatch>& plan);
  // The index of the step nearest `target` (0 when absent); the earlier one
  // on a tie, 0 with fewer than two steps.
  static int64_t nearestStep(const std::vector<double>& steps, std::optional<double> target);
  static Expected<DisplayTextSizePreferences, RemoteError> policy(const ProjectionBinding& binding,
                                                                  const Inventories& values);
  // The text-size preferences in force now, for the display settings model.
  static Expected<DisplayTextSizePreferences, RemoteError> savedPreferences(QuorvaneModel& owner,
                                                                            const Inventories& values);
  // The "screenID" texts of the objects of the array at `field`.
  static std::set<std::string> resultIDs(const Result& result, std::string_view field);
  // Lower-case hexadecimal SHA-256 of the revision text of `value`: compact,
  // keys sorted, "/" written "\/", numbers by the shared number text.
  static Expected<std::string, RemoteError> revision(const RemoteJSON::Value& value);

  // ---- Result authorization ----
  // Whether a result computed under `binding` and showing `screenIDs` may
  // still leave: the token, the profile, the grant's screens, the stored
  // files, the grant and the membership.
  static Expected<void, RemoteError> resultChecks(QuorvaneModel& owner, const ProjectionBinding& binding,
                                                  const RemoteExecutionContext& context,
                                                  const ControlContext& control, std::string_view action,
                                                  const std::set<std::string>& screenIDs);
  // The result once it may leave: checked now, registered with the
  // context's result authorization, and checked again after requireCurrent.
  static QCoro::Task<Expected<Result, RemoteError>> authorized(Result result, ProjectionBinding binding,
                                                               QPointer<QuorvaneModel> owner,
                                                               RemoteExecutionContext context, ControlContext control,
                                                               std::string action, std::set<std::string> screenIDs,
                                                               platform::TaskContext task);
};

}  // namespace tw
