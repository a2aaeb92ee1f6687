#include "helper/core/request_dispatcher.hpp"

#include <array>
#include <string_view>

#include "bundle/app_build_scope.hpp"
#include "bundle/app_notifications.hpp"
#include "contracts/display_rotation_contract.hpp"
#include "contracts/mac_power_contract.hpp"
#include "contracts/shortcut_settings.hpp"
#include "contracts/shortcut_settings_store.hpp"
#include "desk/desk_signals.hpp"
#include "desk/desk_storage.hpp"
#include "helper/core/desk_edit_submission.hpp"
#include "helper/core/display_off_relay.hpp"
#include "helper/core/display_settings_requests.hpp"
#include "helper/core/helper_context.hpp"
#include "helper/core/inventory_snapshot.hpp"
#include "helper/core/layout_write_operations.hpp"
#include "helper/core/local_displays.hpp"
#include "helper/core/mac_power_requests.hpp"
#include "helper/core/machine_identity.hpp"
#include "helper/core/native_observation_stamp.hpp"
#include "helper/core/preview_gate.hpp"
#include "helper/core/snapshot_assembly.hpp"
#include "helper/native/display_rotation_service.hpp"
#include "helper/native/mac_power_control.hpp"
#include "observation/log_query_window.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "rpc/display_sleep_command.hpp"
#include "rpc/feature_labels.hpp"
#include "rpc/operation_names.hpp"
#include "platform/runtime/files/data_directory.hpp"

namespace tw {
namespace {

using H = HelperOperations;
using DispatchHandler = HelperOutcome (*)(const RPCRequest&, const std::optional<AdmissionHook>&);

HelperOutcome dispatchFailure(std::string message) { return Unexpected{HelperFailure(QuorvaneError(std::move(message)))}; }

HelperOutcome deskFailure(const DeskStoreError& error) { return dispatchFailure(error.message); }

RPCResponse okReply() {
  RPCResponse reply;
  reply.ok = true;
  return reply;
}

// The desk store of every desk request: the data directory, with the
// commit notice that directory gets.
DeskStorage dispatcherDeskStore() { return DeskStorage(dataDirectory()); }

HelperOutcome serveHello(const RPCRequest&, const std::optional<AdmissionHook>&) {
  RPCResponse reply = okReply();
  const auto labels = FeatureLabels::helperCapabilities();
  reply.capabilities = std::vector<std::string>(labels.begin(), labels.end());
  return reply;
}

HelperOutcome serveSyncHint(const RPCRequest&, const std::optional<AdmissionHook>&) {
  DeskSignals::post(DeskSignals::remoteChanged);
  return okReply();
}

// Turning the displays back on ("off") is always allowed; anything else waits
// for a pending display-settings preview to be settled.
HelperOutcome serveDisplayBlanking(const RPCRequest& request, const std::optional<AdmissionHook>&) {
  const auto relay = [&]() -> HelperOutcome {
    try {
      return DisplaySleepCommand::execute(request, [&] {
        auto relayed = DisplayOffRelay::run(HelperContext::current().helperExecutable, request.token.value_or(""));
        if (!relayed) throw relayed.error();
      });
    } catch (const QuorvaneError& error) {
      return Unexpected{HelperFailure(error)};
    }
  };
  if (request.token == "off") return relay();
  return withoutPreview(relay);
}

HelperOutcome serveSubmitDeskEdit(const RPCRequest& request, const std::optional<AdmissionHook>&) {
  if (!request.deskEdit) return dispatchFailure("저장할 배치가 없습니다.");
  auto job = DeskEditSubmission::submit(dispatcherDeskStore(), *request.deskEdit);
  if (!job) return deskFailure(job.error());
  RPCResponse reply = okReply();
  reply.deskJob = std::move(*job);
  return reply;
}

constexpr std::string_view kNoDeskEditToken = "배치 요청 번호가 없습니다.";

HelperOutcome serveDeskEditStatus(const RPCRequest& request, const std::optional<AdmissionHook>&) {
  if (!request.token) return dispatchFailure(std::string(kNoDeskEditToken));
  auto job = dispatcherDeskStore().job(*request.token);
  RPCResponse reply = okReply();
  if (!job) {
    // Only the job file that is not there is an answer; a file that cannot
    // be read or decoded is the request's failure.
    if (!job.error().isMissingFile()) return deskFailure(job.error());
    reply.details = "missing";
    return reply;
  }
  reply.deskJob = std::move(*job);
  return reply;
}

HelperOutcome serveCancelDeskEdit(const RPCRequest& request, const std::optional<AdmissionHook>&) {
  if (!request.token) return dispatchFailure(std::string(kNoDeskEditToken));
  auto job = dispatcherDeskStore().cancel(*request.token);
  if (!job) return deskFailure(job.error());
  RPCResponse reply = okReply();
  reply.deskJob = std::move(*job);
  return reply;
}

HelperOutcome serveScreenRotation(const RPCRequest&, const std::optional<AdmissionHook>&) {
  auto service = DisplayRotationService::live(machineIdentity());
  if (!service) return Unexpected{HelperFailure(service.error())};
  auto layout = service->read();
  if (!layout) return Unexpected{layout.error()};
  RPCResponse reply = okReply();
  reply.rotation = service->snapshot(*layout);
  return reply;
}

// Tells the log readers that the displays changed a moment ago.
void noteDisplayActivity() {
  const auto uptime = std::chrono::duration<double>(platform::Clock::system().uptime()).count();
  LogQueryWindow::note(dataDirectory().string(), uptime);
}

// A local change: the controller that asks has just read the rotations
// itself, so no expected snapshot is compared here.
HelperOutcome serveChangeScreenRotation(const RPCRequest& request, const std::optional<AdmissionHook>&) {
  return withoutPreview([&]() -> HelperOutcome {
    auto service = DisplayRotationService::live(machineIdentity());
    if (!service) return Unexpected{HelperFailure(service.error())};
    auto reply = service->execute(request, std::nullopt, RotationAdmissionCheck());
    if (!reply) return Unexpected{reply.error()};
    noteDisplayActivity();
    DeskSignals::post(DeskSignals::remoteChanged);
    return std::move(*reply);
  });
}

HelperOutcome serveDisplaySettings(const RPCRequest&, const std::optional<AdmissionHook>&) {
  return DisplaySettingsRequests::settings(DisplaySettingsRequests::facilities());
}

HelperOutcome serveDisplaySettingsPreviewActive(const RPCRequest&, const std::optional<AdmissionHook>&) {
  return DisplaySettingsRequests::previewActive(DisplaySettingsRequests::facilities());
}

HelperOutcome servePreviewDisplaySettings(const RPCRequest& request, const std::optional<AdmissionHook>&) {
  auto reply = DisplaySettingsRequests::preview(DisplaySettingsRequests::facilities(), request);
  if (reply) noteDisplayActivity();
  return reply;
}

HelperOutcome serveConfirmDisplaySettings(const RPCRequest& request, const std::optional<AdmissionHook>&) {
  return DisplaySettingsRequests::confirm(DisplaySettingsRequests::facilities(), request);
}

HelperOutcome serveCancelDisplaySettings(const RPCRequest& request, const std::optional<AdmissionHook>&) {
  return DisplaySettingsRequests::cancel(DisplaySettingsRequests::facilities(), request);
}

HelperOutcome serveFinalizeDisplaySettings(const RPCRequest& request, const std::optional<AdmissionHook>&) {
  return DisplaySettingsRequests::finalize(DisplaySettingsRequests::facilities(), request);
}

// The layout writes of this Mac, which tell the log readers of every move.
LayoutWriteOperations dispatcherLayoutWrites() {
  return LayoutWriteOperations(LayoutWriteOperations::Facilities::system(noteDisplayActivity));
}

HelperOutcome serveCheckpoint(const RPCRequest& request, const std::optional<AdmissionHook>&) {
  return dispatcherLayoutWrites().checkpoint(request);
}

HelperOutcome serveReserveLocal(const RPCRequest& request, const std::optional<AdmissionHook>&) {
  return dispatcherLayoutWrites().reserveLocal(request);
}

HelperOutcome serveApplyLocal(const RPCRequest& request, const std::optional<AdmissionHook>& remoteAdmission) {
  return dispatcherLayoutWrites().applyLocal(request, remoteAdmission);
}

HelperOutcome serveApplyLinks(const RPCRequest& request, const std::optional<AdmissionHook>&) {
  return dispatcherLayoutWrites().applyLinks(request);
}

HelperOutcome serveRestore(const RPCRequest& request, const std::optional<AdmissionHook>&) {
  return dispatcherLayoutWrites().restore(request);
}

HelperOutcome serveDiscardTransaction(const RPCRequest& request, const std::optional<AdmissionHook>&) {
  return dispatcherLayoutWrites().discardTransaction(request);
}

// Merges another Mac's shortcut settings into this Mac's store and answers
// with the result in the generation the caller asked for.
HelperOutcome serveShortcutMerge(const RPCRequest& request, const std::optional<AdmissionHook>&) {
  if (!request.shortcuts) return dispatchFailure("단축키 설정이 없습니다.");
  const ShortcutSettingsStore store(dataDirectory().string());
  auto current = store.read();
  if (!current) return Unexpected{HelperFailure(current.error())};
  auto merged = store.merge(*request.shortcuts);
  if (!merged) return Unexpected{HelperFailure(merged.error())};
  RPCResponse reply = okReply();
  if (*merged != *current) {
    DeskSignals::post(AppNotifications::powerPolicyChanged());
    reply.details = "changed";
  }
  if (request.operation == ShortcutSettings::exchangeV3) {
    reply.shortcuts = std::move(*merged);
  } else if (request.operation == ShortcutSettings::exchangeV2) {
    reply.shortcuts = merged->version2();
  } else {
    reply.shortcuts = merged->legacy();
  }
  return reply;
}

HelperOutcome snapshotReply(Expected<Snapshot, QuorvaneError> snapshot) {
  if (!snapshot) return Unexpected{HelperFailure(snapshot.error())};
  RPCResponse reply = okReply();
  reply.snapshot = std::move(*snapshot);
  return reply;
}

HelperOutcome serveSnapshot(const RPCRequest&, const std::optional<AdmissionHook>&) {
  return snapshotReply(SnapshotAssembly::snapshot());
}

HelperOutcome serveInventory(const RPCRequest&, const std::optional<AdmissionHook>&) {
  return snapshotReply(InventorySnapshot::read());
}

// The shared desk as this Mac sees it: the saved device, or else the one a
// full snapshot finds.
HelperOutcome serveDesk(const RPCRequest&, const std::optional<AdmissionHook>&) {
  auto device = LocalDisplays::savedOwnDevice();
  if (!device) {
    auto snapshot = SnapshotAssembly::snapshot();
    if (!snapshot) return Unexpected{HelperFailure(snapshot.error())};
    device = std::move(snapshot->deviceID);
  }
  auto desk = dispatcherDeskStore().shared(*device);
  if (!desk) return deskFailure(desk.error());
  RPCResponse reply = okReply();
  reply.desk = std::move(*desk);
  return reply;
}

HelperOutcome serveObservationStamp(const RPCRequest&, const std::optional<AdmissionHook>&) {
  auto stamp = NativeObservationStamp::read();
  if (!stamp) return Unexpected{HelperFailure(stamp.error())};
  RPCResponse reply = okReply();
  reply.observationStamp = std::move(*stamp);
  return reply;
}

HelperOutcome serveMacPowerSettings(const RPCRequest&, const std::optional<AdmissionHook>&) {
  RPCResponse reply = okReply();
  reply.macPower = MacPowerControl::read(machineIdentity());
  return reply;
}

// A change from this Mac's own application: no admission check.
HelperOutcome serveSetMacPowerSetting(const RPCRequest& request, const std::optional<AdmissionHook>&) {
  return MacPowerRequests::change(request, std::nullopt, std::nullopt);
}

struct DispatchRow {
  std::string_view operation;
  DispatchHandler handler;
};

// The whole operation table in the protocol's order: the first equal name
// is served.
constexpr auto kDispatchTable = std::to_array<DispatchRow>({
    {H::hello, serveHello},
    {ShortcutSettings::exchange, serveShortcutMerge},
    {ShortcutSettings::exchangeV2, serveShortcutMerge},
    {ShortcutSettings::exchangeV3, serveShortcutMerge},
    {DisplayRotationContract::read, serveScreenRotation},
    {DisplayRotationContract::write, serveChangeScreenRotation},
    {MacPowerContract::read, serveMacPowerSettings},
    {MacPowerContract::write, serveSetMacPowerSetting},
    {DisplaySleepCommand::operation, serveDisplayBlanking},
    {H::observationStamp, serveObservationStamp},
    {H::syncHint, serveSyncHint},
    {H::displaySettings, serveDisplaySettings},
    {H::displaySettingsPreviewActive, serveDisplaySettingsPreviewActive},
    {H::previewDisplaySettings, servePreviewDisplaySettings},
    {H::confirmDisplaySettings, serveConfirmDisplaySettings},
    {H::cancelDisplaySettings, serveCancelDisplaySettings},
    {H::finalizeDisplaySettings, serveFinalizeDisplaySettings},
    {H::desk, serveDesk},
    {H::submitDeskEdit, serveSubmitDeskEdit},
    {H::deskEditStatus, serveDeskEditStatus},
    {H::cancelDeskEdit, serveCancelDeskEdit},
    {H::snapshot, serveSnapshot},
    {H::checkpoint, serveCheckpoint},
    {H::reserveLocal, serveReserveLocal},
    {H::inventory, serveInventory},
    {H::applyLocal, serveApplyLocal},
    {H::applyLinks, serveApplyLinks},
    {H::restore, serveRestore},
    {H::discardTransaction, serveDiscardTransaction},
});

}  // namespace

HelperOutcome RequestDispatcher::handleUnlocked(const RPCRequest& request,
                                                const std::optional<AdmissionHook>& remoteAdmission) {
  for (const auto& row : kDispatchTable) {
    if (row.operation == request.operation) return row.handler(request, remoteAdmission);
  }
  return dispatchFailure("지원하지 않는 요청입니다.");
}

}  // namespace tw
