#include "dispatcher/action_routing.hpp"

#include <QPointer>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "contracts/display_rotation_contract.hpp"
#include "contracts/mac_power_contract.hpp"
#include "contracts/shortcut_settings_store.hpp"
#include "controller/model/quorvane_model.hpp"
#include "controller/settings/display_settings_model.hpp"
#include "dispatcher/action_arguments.hpp"
#include "dispatcher/action_availability.hpp"
#include "dispatcher/agent_mode_action.hpp"
#include "dispatcher/capture_actions.hpp"
#include "dispatcher/control_error_mapping.hpp"
#include "dispatcher/desk_settings_actions.hpp"
#include "dispatcher/display_read_actions.hpp"
#include "dispatcher/display_settings_action.hpp"
#include "dispatcher/input_actions.hpp"
#include "dispatcher/lock_action.hpp"
#include "dispatcher/monitor_actions.hpp"
#include "dispatcher/notification_action.hpp"
#include "dispatcher/pointer_action.hpp"
#include "dispatcher/power_actions.hpp"
#include "dispatcher/rotation_actions.hpp"
#include "dispatcher/shortcut_actions.hpp"
#include "remote/permits/remote_capture_buffer.hpp"
#include "remote/permits/remote_input.hpp"
#include "rpc/operation_names.hpp"

namespace tw {

namespace {

using Execution = NativeControlDispatcher::Execution;
using Result = NativeControlDispatcher::Result;
using Outcome = Expected<Result, RemoteError>;
using Exit = Execution::Exit;

constexpr int64_t kRotationProtocolVersion = 2;

Unexpected<RemoteError> refused(RemoteFailure failure) { return Unexpected{RemoteError(failure)}; }

bool held(const Execution& execution) { return execution.transactionID().has_value(); }

// One request to this Mac's own helper through the central model, with only
// its operation set.
QCoro::Task<Expected<RPCResponse, RemoteError>> askHelper(Execution& execution, std::string_view operation) {
  QPointer<QuorvaneModel> owner = execution.owner();
  if (!owner) co_return refused(RemoteFailure::offline);
  auto asking = owner->rpc(std::string(), RPCRequest{.operation = std::string(operation)}, execution.control());
  auto reply = co_await std::move(asking);
  if (!reply) co_return Unexpected{controlError(reply.error())};
  co_return std::move(*reply);
}

// ---- 1. The desk settings actions ----

QCoro::Task<Outcome> routeDeskSettings(Execution& execution) {
  QPointer<QuorvaneModel> owner = execution.owner();
  if (!owner) co_return refused(RemoteFailure::offline);
  // The transaction is handed on to the settings bridge, which keeps the
  // desk busy in its own way.
  if (held(execution)) owner->busy = false;
  const RemoteMacSettingsInterface& settings = execution.settings();
  const RemoteCommand& command = execution.command();
  const bool write = settings.writes().contains(command.action);
  if (write && !execution.allowed()) co_return refused(RemoteFailure::busy);
  std::optional<RemoteNativePermit> permit;
  if (write) {
    auto issuing = execution.permit(command.arguments, false);
    auto issued = co_await std::move(issuing);
    if (!issued) co_return Unexpected{issued.error()};
    permit = std::move(*issued);
  }
  if (!owner) co_return refused(RemoteFailure::offline);
  auto executing = settings.execute(command, owner, execution.context, std::move(permit), execution.directory(),
                                    execution.transactionID(), execution.settingsNativeWrite(), execution.control(),
                                    execution.task());
  auto answered = co_await std::move(executing);
  if (!answered) co_return Unexpected{answered.error()};
  auto continuing = deskSettingsAction(execution, std::move(*answered));
  co_return co_await std::move(continuing);
}

// ---- 4, 5. Shortcut settings ----

QCoro::Task<Outcome> routeShortcuts(Execution& execution) {
  QPointer<QuorvaneModel> owner = execution.owner();
  if (!owner) co_return refused(RemoteFailure::offline);
  const RemoteMacSettingsInterface& settings = execution.settings();
  if (auto shared = settings.requireShared(*owner, execution.context, "shortcuts", {}); !shared) {
    co_return Unexpected{shared.error()};
  }
  if (auto admitted = settings.adapter(*owner).admit("shortcuts", RemoteCapability::settingsRead); !admitted) {
    co_return Unexpected{admitted.error()};
  }
  auto snapshot = ShortcutSettingsStore(owner->storage.string()).snapshot();
  if (!snapshot) co_return Unexpected{RemoteError(RemoteError::Platform{snapshot.error().message})};
  auto refreshing = execution.current(execution.context);
  if (auto refreshed = co_await std::move(refreshing); !refreshed) co_return Unexpected{refreshed.error()};
  auto continuing = shortcutsAction(execution, std::move(*snapshot));
  co_return co_await std::move(continuing);
}

QCoro::Task<Outcome> routeSetShortcuts(Execution& execution) {
  QPointer<QuorvaneModel> owner = execution.owner();
  if (!owner) co_return refused(RemoteFailure::offline);
  const RemoteJSON::Object& arguments = execution.command().arguments;
  // The grant is tested for the switches named, whatever shape the rest has.
  std::set<std::string> fields;
  if (const RemoteJSON::Object* changes = ActionArguments::object(arguments, "changes")) {
    for (const auto& entry : *changes) fields.insert(entry.first);
  }
  const RemoteMacSettingsInterface& settings = execution.settings();
  if (auto shared = settings.requireShared(*owner, execution.context, "setShortcuts", fields); !shared) {
    co_return Unexpected{shared.error()};
  }
  if (auto admitted = settings.adapter(*owner).admit("setShortcuts", RemoteCapability::settingsWrite); !admitted) {
    co_return Unexpected{admitted.error()};
  }
  if (!execution.allowed()) co_return refused(RemoteFailure::protocolError);
  auto edit = ShortcutEdit::read(arguments);
  if (!edit) co_return Unexpected{edit.error()};
  auto issuing = execution.permit(arguments, false);
  auto permit = co_await std::move(issuing);
  if (!permit) co_return Unexpected{permit.error()};
  auto continuing = setShortcutsAction(execution, std::move(*edit), std::move(*permit));
  co_return co_await std::move(continuing);
}

// ---- 6, 7. Agent mode and the lock ----

QCoro::Task<Outcome> routeSetAgentMode(Execution& execution) {
  const RemoteJSON::Object& arguments = execution.command().arguments;
  const auto enabled = RemoteJSON::boolean(arguments, "enabled");
  if (!enabled) co_return refused(RemoteFailure::protocolError);
  if (!*enabled) {
    // Turning agent mode off is never gated: it ends what an agent holds.
    auto stopping = execution.agent().stop(execution.context, execution.task());
    auto stopped = co_await std::move(stopping);
    if (!stopped) co_return Unexpected{stopped.error()};
    auto continuing = agentModeStopAction(execution, std::move(*stopped));
    co_return co_await std::move(continuing);
  }
  if (!execution.allowed()) co_return refused(RemoteFailure::busy);
  const auto seconds = ActionArguments::agentLease(arguments);
  if (!seconds) co_return Unexpected{seconds.error()};
  auto issuing = execution.permit(arguments, true);
  auto permit = co_await std::move(issuing);
  if (!permit) co_return Unexpected{permit.error()};
  auto continuing = agentModeStartAction(execution, *seconds, std::move(*permit));
  co_return co_await std::move(continuing);
}

QCoro::Task<Outcome> routeLock(Execution& execution) {
  // Every peer's agent mode ends before anything else of the lock is tested:
  // a locked Mac must not keep its panels dark for anyone.
  auto closing = execution.agent().close(std::nullopt);
  const auto closed = co_await std::move(closing);
  (void)closed;
  auto continuing = lockAction(execution);
  co_return co_await std::move(continuing);
}

// ---- 8, 9. Input and notifications ----

QCoro::Task<Outcome> routeInput(Execution& execution) {
  if (!execution.allowed()) co_return refused(RemoteFailure::busy);
  auto issuing = execution.permit(execution.command().arguments, false);
  auto permit = co_await std::move(issuing);
  if (!permit) co_return Unexpected{permit.error()};
  auto continuing = inputAction(execution, std::move(*permit));
  co_return co_await std::move(continuing);
}

QCoro::Task<Outcome> routeDismissNotifications(Execution& execution) {
  const std::optional<ControlNotifications> notifications = execution.notifications();
  if (!execution.allowed() || !notifications) co_return refused(RemoteFailure::busy);
  if (!execution.accessibilityTrusted()) co_return refused(RemoteFailure::permissionRequired);
  auto issuing = execution.permit(RemoteJSON::Object{}, false);
  auto permit = co_await std::move(issuing);
  if (!permit) co_return Unexpected{permit.error()};
  auto continuing = dismissNotificationsAction(execution, *notifications, std::move(*permit));
  co_return co_await std::move(continuing);
}

// ---- 10, 11. Monitor controls ----

QCoro::Task<Outcome> routeMonitorControls(Execution& execution) {
  const std::optional<ControlStatusMenu> menu = execution.menu();
  if (!menu || !menu->remoteRead) co_return refused(RemoteFailure::offline);
  auto reading = menu->remoteRead();
  auto rows = co_await std::move(reading);
  if (!rows) co_return Unexpected{rows.error()};
  auto continuing = monitorControlsAction(execution, std::move(*rows));
  co_return co_await std::move(continuing);
}

QCoro::Task<Outcome> routeSetMonitorControl(Execution& execution) {
  std::optional<ControlStatusMenu> menu = execution.allowed() ? execution.menu() : std::nullopt;
  if (!menu) co_return refused(RemoteFailure::protocolError);
  auto write = MonitorControlWrite::read(execution.command().arguments);
  if (!write) co_return Unexpected{write.error()};
  auto issuing = execution.permit(execution.command().arguments, false);
  auto permit = co_await std::move(issuing);
  if (!permit) co_return Unexpected{permit.error()};
  auto continuing = setMonitorControlAction(execution, std::move(*menu), std::move(*write), std::move(*permit));
  co_return co_await std::move(continuing);
}

// ---- 13. The rotation write ----

QCoro::Task<Outcome> routeSetRotation(Execution& execution) {
  QPointer<QuorvaneModel> owner = execution.owner();
  if (!owner) co_return refused(RemoteFailure::offline);
  if (!execution.allowed()) co_return refused(RemoteFailure::protocolError);
  if (!held(execution) && (owner->busy.get() || owner->processingDeskRequest)) {
    co_return refused(RemoteFailure::protocolError);
  }
  const DisplaySettingsModel& display = owner->displaySettings();
  if (owner->isRestoringLayout.get() || display.isBusy() || display.hasUserDraft() || owner->dirty.get()) {
    co_return refused(RemoteFailure::protocolError);
  }
  auto write = RotationWrite::read(execution.command().arguments);
  if (!write) co_return Unexpected{write.error()};
  if (!held(execution)) execution.raiseBusy();
  RPCRequest request{.operation = std::string(DisplayRotationContract::write)};
  request.protocolVersion = kRotationProtocolVersion;
  request.rotationChange = std::move(write->change);
  request.expectedRotation = std::move(write->expected);
  auto writing = execution.nativeWrite(std::move(request));
  auto written = co_await std::move(writing);
  if (!written) {
    auto exiting = execution.exit(Exit::busy, written.error());
    // Named first: GCC 12 destroys a value awaited inside a braced
    // initializer twice.
    const RemoteError failed = co_await std::move(exiting);
    co_return Unexpected{failed};
  }
  auto continuing = setRotationAction(execution, std::move(*written));
  co_return co_await std::move(continuing);
}

// ---- 14, 15, 16. Screen capture ----

QCoro::Task<Outcome> routeReleaseCapture(Execution& execution) {
  const auto id = ActionArguments::text(execution.command().arguments, "captureId");
  if (!id) co_return refused(RemoteFailure::protocolError);
  if (auto released = execution.captures().release(*id, execution.context.peer); !released) {
    co_return Unexpected{released.error()};
  }
  auto continuing = releaseCaptureAction(execution);
  co_return co_await std::move(continuing);
}

QCoro::Task<Outcome> routeCaptureChunk(Execution& execution) {
  auto piece = CapturePiece::read(execution.command().arguments);
  if (!piece) co_return Unexpected{piece.error()};
  auto chunking =
      execution.captures().chunk(std::move(piece->captureId), piece->index, execution.context, execution.task());
  auto chunk = co_await std::move(chunking);
  if (!chunk) co_return Unexpected{chunk.error()};
  auto continuing = captureChunkAction(execution, std::move(*chunk));
  co_return co_await std::move(continuing);
}

QCoro::Task<Outcome> routeCapture(Execution& execution) {
  auto uuid = ActionArguments::uuidText(execution.command().arguments, "displayUUID");
  if (!uuid) co_return refused(RemoteFailure::protocolError);
  auto capturing = execution.agent().capture(*uuid, execution.context, execution.task());
  auto work = co_await std::move(capturing);
  if (!work) co_return Unexpected{work.error()};
  auto continuing = captureAction(execution, std::move(*uuid), std::move(*work));
  co_return co_await std::move(continuing);
}

// ---- 12, 17, 18, 19. Reads through the helper ----

// "power", "displays" and "rotation": the helper's reply handed on as it came.
QCoro::Task<Outcome> routeHelperRead(Execution& execution, std::string_view operation,
                                     QCoro::Task<Outcome> (*next)(Execution&, RPCResponse)) {
  auto asking = askHelper(execution, operation);
  auto reply = co_await std::move(asking);
  if (!reply) co_return Unexpected{reply.error()};
  auto continuing = next(execution, std::move(*reply));
  co_return co_await std::move(continuing);
}

QCoro::Task<Outcome> routeDisplayModes(Execution& execution) {
  auto page = DisplayModesPage::read(execution.command().arguments);
  if (!page) co_return Unexpected{page.error()};
  auto asking = askHelper(execution, HelperOperations::displaySettings);
  auto reply = co_await std::move(asking);
  if (!reply) co_return Unexpected{reply.error()};
  auto continuing = displayModesAction(execution, std::move(*page), std::move(*reply));
  co_return co_await std::move(continuing);
}

// ---- 20. The pointer ----

QCoro::Task<Outcome> routeMovePointer(Execution& execution) {
  std::optional<std::string> authority = execution.authority(execution.context);
  if (!execution.allowed() || !authority) co_return refused(RemoteFailure::protocolError);
  auto target = PointerTarget::read(execution.command().arguments);
  if (!target) co_return Unexpected{target.error()};
  std::string generation = execution.leases().currentGeneration(execution.context.peer);
  auto refreshing = execution.current(execution.context);
  if (auto refreshed = co_await std::move(refreshing); !refreshed) co_return Unexpected{refreshed.error()};
  auto continuing = movePointerAction(execution, std::move(*authority), std::move(generation));
  co_return co_await std::move(continuing);
}

// ---- 21. Changes of the whole desk: power and display settings ----

// Whether the desk is in the middle of something a power or display change
// must not cut into.
bool deskBusy(QuorvaneModel& owner, bool held) {
  if (!held && (owner.busy.get() || owner.processingDeskRequest)) return true;
  const DisplaySettingsModel& display = owner.displaySettings();
  if (owner.isRestoringLayout.get() || !owner.dragStart.empty() || display.isBusy() || display.previewActive() ||
      display.hasPendingOperation() || display.isRecovering() || owner.dirty.get() || display.hasUserDraft()) {
    return true;
  }
  return owner.pendingDeskEdit.has_value();
}

QCoro::Task<Outcome> routeDeskChange(Execution& execution, bool power) {
  QPointer<QuorvaneModel> owner = execution.owner();
  if (!owner) co_return refused(RemoteFailure::offline);
  if (!execution.allowed() || deskBusy(*owner, held(execution))) co_return refused(RemoteFailure::busy);
  if (!held(execution)) execution.raiseBusy();
  auto refreshing = execution.current(execution.context);
  if (auto refreshed = co_await std::move(refreshing); !refreshed) {
    auto exiting = execution.exit(Exit::busy, refreshed.error());
    // Named first: GCC 12 destroys a value awaited inside a braced
    // initializer twice.
    const RemoteError failed = co_await std::move(exiting);
    co_return Unexpected{failed};
  }
  auto continuing = power ? setPowerAction(execution) : setDisplayAction(execution);
  co_return co_await std::move(continuing);
}

}  // namespace

QCoro::Task<Outcome> routeAction(Execution& execution) {
  const std::string& action = execution.command().action;
  if (execution.settings().actions().contains(action)) return routeDeskSettings(execution);
  if (action == "status") {
    return []() -> QCoro::Task<Outcome> { co_return Result{{"online", true}}; }();
  }
  if (action == "capabilities") {
    return [](Result report) -> QCoro::Task<Outcome> { co_return report; }(discovery(execution));
  }
  if (action == "shortcuts") return routeShortcuts(execution);
  if (action == "setShortcuts") return routeSetShortcuts(execution);
  if (action == "setAgentMode") return routeSetAgentMode(execution);
  if (action == "lock") return routeLock(execution);
  if (action == "click" || action == "scroll" || action == "key" || action == "text") return routeInput(execution);
  if (action == "dismissNotifications") return routeDismissNotifications(execution);
  if (action == "monitorControls") return routeMonitorControls(execution);
  if (action == "setMonitorControl") return routeSetMonitorControl(execution);
  if (action == "rotation") return routeHelperRead(execution, DisplayRotationContract::read, &rotationAction);
  if (action == "setRotation") return routeSetRotation(execution);
  if (action == "releaseCapture") return routeReleaseCapture(execution);
  if (action == "captureChunk") return routeCaptureChunk(execution);
  if (action == "capture") return routeCapture(execution);
  if (action == "power") return routeHelperRead(execution, MacPowerContract::read, &powerAction);
  if (action == "displayModes") return routeDisplayModes(execution);
  if (action == "displays") return routeHelperRead(execution, HelperOperations::snapshot, &displaysAction);
  if (action == "movePointer") return routeMovePointer(execution);
  if (action == "setPower") return routeDeskChange(execution, true);
  if (action == "setDisplay") return routeDeskChange(execution, false);
  return []() -> QCoro::Task<Outcome> { co_return refused(RemoteFailure::unsupported); }();
}

}  // namespace tw
