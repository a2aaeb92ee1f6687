// The controller's main loop: once a second the poll timer starts one run,
// which refreshes the permission context, starts the missing long-lived
// services, reads each Mac's observation stamp in a task of its own, asks the
// change pulses for audit and confirmation passes, and works the desk queue
// and the transaction clean-up. Everything up to the desk queue runs without
// suspending, so it sees one consistent state of the model.

#include <chrono>
#include <set>
#include <string>
#include <utility>

#include "app/shell/quorvane_delegate.hpp"
#include "controller/settings/display_settings_model.hpp"
#include "base/date.hpp"
#include "contracts/shortcut_settings_store.hpp"
#include "controller/model/quorvane_model.hpp"
#include "platform/runtime/clock/unix_seconds.hpp"
#include "platform/runtime/clock/uptime_seconds.hpp"

namespace tw {

namespace {

constexpr const char* kPollBrokerFailed = "로컬 MCP 제어기를 시작하지 못했습니다.";

using PollStage = DebugFlightRecorder::Stage;
using PollAction = DebugFlightRecorder::Action;
using PollReason = DebugFlightRecorder::Reason;

// Clears `polling` on every way out of a run that set it, a vanished
// delegate excepted.
struct PollRunEnd {
  QPointer<QuorvaneDelegate> self;
  ~PollRunEnd() {
    if (self) self->polling = false;
  }
};

// Removes a read's own entry and ends its handle, once, on every way out.
struct PollReadEnd {
  QPointer<QuorvaneDelegate> self;
  std::string host;
  TaskHandle handle;
  bool ended = false;
  void now() {
    if (ended) return;
    ended = true;
    if (self) {
      const auto found = self->observationReads.find(host);
      if (found != self->observationReads.end() && found->second == handle) self->observationReads.erase(found);
    }
    handle.finish();
  }
  ~PollReadEnd() { now(); }
};

}  // namespace

QCoro::Task<> QuorvaneDelegate::pollChanges() {
  const QPointer<QuorvaneModel> model = model_;
  if (!model) co_return;
  if (polling || terminating) co_return;
  polling = true;
  const QPointer<QuorvaneDelegate> self(this);
  const PollRunEnd end{self};

  updatePermissionContext();
  if (!model->isSettingsClient) {
    if (!localMCP) {
      auto broker = environment_.makeLocalMCP
                        ? environment_.makeLocalMCP(*model, componentAllowed(), componentMenu(), notificationDismiss())
                        : std::make_unique<LocalMCPBroker>(*model, componentAllowed(), componentMenu(),
                                                           notificationDismiss());
      if (broker->start()) {
        localMCP = std::move(broker);
      } else {
        model->error = std::string(kPollBrokerFailed);
      }
    }
    if (!remoteMac && !remoteReloadTask) {
      remoteMac = environment_.makeRemoteMac
                      ? environment_.makeRemoteMac(*model, componentAllowed(), componentMenu(), notificationDismiss())
                      : std::make_unique<RemoteMacController>(*model, componentAllowed(), componentMenu(),
                                                              notificationDismiss());
      startRemoteMac(self);
    }
    if (!shortcutSettingsSync) {
      const QPointer<QuorvaneModel> weakModel = model;
      ShortcutSettingsSynchronizer::Request request =
          [weakModel](std::string address, RPCRequest rpc) -> QCoro::Task<Expected<RPCResponse, QuorvaneError>> {
        // The model is gone: the request is abandoned, as a cancelled one.
        if (!weakModel) co_return Unexpected{QuorvaneError("cancelled")};
        const ControlContext context;
        auto reply = co_await weakModel->rpc(std::move(address), std::move(rpc), context);
        if (!reply) co_return Unexpected{QuorvaneError(reply.error().errorDescription())};
        co_return std::move(*reply);
      };
      shortcutSettingsSync = std::make_unique<ShortcutSettingsSynchronizer>(
          ShortcutSettingsStore(model->storage.string()), std::move(request), shortcutSettingsChanged());
    }
    nativeChanges().startIfNeeded(platform::uptimeSeconds(clock()));
  }

  // Every Mac once: its peers, its coordinator and this Mac (""), in the
  // set's sorted order.
  std::set<std::string> hosts{""};
  for (const auto& peer : model->peers.get()) hosts.insert(peer.address);
  if (model->coordinatorAddress) hosts.insert(*model->coordinatorAddress);
  for (const auto& host : hosts) {
    if (observationReads.contains(host)) continue;
    const TaskHandle handle;
    observationReads.emplace(host, handle);
    observationRead(self, model, host, handle);
  }

  if (observationSchedule.auditDue(platform::uptimeSeconds(clock()), nativeChanges().healthy())) {
    requestSync("audit", false);
    requestGeometry("audit", false);
  }
  DisplaySettingsModel& settings = model->displaySettings();
  if (settings.hasPendingOperation() || settings.isRecovering()) requestSync("confirmation", false);
  if (model->needsGeometryRefresh() && !model->checkingConnections && !model->busy.get() && !settings.blocksLayout() &&
      model->dragStart.empty()) {
    requestGeometry("confirmation", false);
  }

  const ControlContext context;
  co_await model->processDeskRequests(context);
  if (!model) co_return;
  co_await model->cleanupTransactions(context);
  if (!model) co_return;
  if (model->pendingDeskEdit) {
    const Date now = Date::fromUnixSeconds(platform::wallSeconds(clock()));
    co_await model->checkConnections(now, false, false, context);
  }
}

QCoro::Task<> QuorvaneDelegate::startRemoteMac(QPointer<QuorvaneDelegate> self) {
  // Starts after the run that made the controller has gone on.
  co_await nextMainLoopTurn();
  if (!self || !self->remoteMac) co_return;
  co_await self->remoteMac->start();
}

std::optional<std::string> QuorvaneDelegate::advertisedShortcutRevision(const HostObservationStamp& stamp) {
  if (stamp.shortcutsV3) return stamp.shortcutsV3;
  if (stamp.shortcutsV2) return stamp.shortcutsV2;
  return stamp.shortcuts;
}

QCoro::Task<> QuorvaneDelegate::observationRead(QPointer<QuorvaneDelegate> self, QPointer<QuorvaneModel> model,
                                                std::string host, TaskHandle handle) {
  PollReadEnd end{self, host, handle};
  const bool local = host.empty();
  const bool force = !self || !model || model->needsGeometryRefresh() || model->connectionPresentationActive() ||
                     !self->observationSchedule.stamps.contains(host);
  const platform::Clock& clock = self ? self->clock() : platform::Clock::system();
  DebugFlightRecorder& recorder = self ? self->recorder() : DebugFlightRecorder::shared();
  const double start = platform::uptimeSeconds(clock);
  if (force) recorder.record(PollStage::stamp, PollAction::begin, std::nullopt, PollReason::none, {}, {{"local", local}});

  co_await nextMainLoopTurn();
  std::optional<HostObservationStamp> stamp;
  if (model) {
    const ControlContext context;
    RPCRequest request{.operation = "observationStamp"};
    auto reply = co_await model->rpc(host, std::move(request), context);
    if (reply) stamp = reply->observationStamp;
  }

  if (!self) co_return;
  const auto duration = [&] { return (platform::uptimeSeconds(self->clock()) - start) * 1000; };
  if (!self->terminating && !handle.isCancelled() && model) {
    if (!stamp) {
      self->recorder().record(PollStage::stamp, PollAction::fail, std::nullopt, PollReason::stampFailed, {},
                              {{"local", local}}, {{"duration", duration()}});
      self->observationSchedule.lost(host);
      self->count("failedStamps");
      self->requestSync("stampFailed", false);
      self->requestGeometry("stampFailed", true);
    } else {
      if (!stamp->geometry) self->count(local ? "unknownLocalGeometryStamps" : "unknownRemoteGeometryStamps");
      model->receiveRemoteLayoutRestore(stamp->layoutRestoreID, host);
      if (!model->isSettingsClient && self->shortcutSettingsSync) {
        std::optional<std::string> revision = advertisedShortcutRevision(*stamp);
        const bool supportsV2 = stamp->shortcutsV2.has_value();
        const bool supportsV3 = stamp->shortcutsV3.has_value();
        co_await self->shortcutSettingsSync->synchronize(host, std::move(revision), supportsV2, supportsV3);
        if (!self) co_return;
      }
      const auto changes = self->observationSchedule.receive(*stamp, host);
      const bool changed = changes.settings || changes.geometry || changes.desk;
      if (force || changed) {
        self->recorder().record(PollStage::stamp, PollAction::complete, std::nullopt,
                                changed ? PollReason::changed : PollReason::unchanged, {},
                                {{"local", local},
                                 {"geometryKnown", stamp->geometry.has_value()},
                                 {"geometryChanged", changes.geometry},
                                 {"settingsChanged", changes.settings},
                                 {"deskChanged", changes.desk}},
                                {{"duration", duration()}});
      }
      if (changes.settings || changes.desk) self->requestSync("stampChanged", changes.settings);
      if (changes.geometry) self->requestGeometry("stampChanged", true);
    }
  }
  // The entry goes before the context is recomputed.
  end.now();
  self->updatePermissionContext();
}

void QuorvaneDelegate::updatePermissionContext() {
  if (!model_) return;
  std::set<std::string> hosts;
  for (const auto& peer : model_->peers.get()) {
    if (!peer.address.empty()) hosts.insert(peer.address);
  }
  if (model_->coordinatorAddress && !model_->coordinatorAddress->empty()) hosts.insert(*model_->coordinatorAddress);
  AppPermissionContext context;
  context.usesOtherMacs = !hosts.empty();
  context.connectionVerified = context.usesOtherMacs;
  for (const auto& host : hosts) {
    if (!observationSchedule.stamps.contains(host)) context.connectionVerified = false;
  }
  if (environment_.updatePermissionContext) environment_.updatePermissionContext(context);
}

}  // namespace tw
