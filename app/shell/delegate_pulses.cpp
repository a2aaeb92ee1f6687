// The delegate's change pulses: every change hint becomes requests on four
// coalescing pulses, so that a burst of hints costs one pass of each kind
// and one settling pass once the burst is over.

#include <chrono>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/quorvane_delegate.hpp"
#include "controller/settings/display_settings_model.hpp"
#include "controller/model/quorvane_model.hpp"
#include "observation/log_query_window.hpp"
#include "platform/runtime/tasks/task_group.hpp"
#include "platform/runtime/clock/uptime_seconds.hpp"

namespace tw {

namespace {

using HintStage = DebugFlightRecorder::Stage;
using HintAction = DebugFlightRecorder::Action;
using HintReason = DebugFlightRecorder::Reason;

constexpr std::chrono::milliseconds kDelegateSettling{300};
constexpr std::chrono::milliseconds kDelegateGeometrySettling{1100};

// The recorder's reason of the same raw text; "none" for any other text.
HintReason delegateHintReason(const std::string& reason) {
  return DebugFlightRecorder::reasonFromRawValue(reason).value_or(HintReason::none);
}

}  // namespace

std::shared_ptr<SyncPulse> QuorvaneDelegate::makePulse(SyncPulse::Channel channel,
                                                       std::chrono::nanoseconds settlingDelay,
                                                       QCoro::Task<> (*pass)(QPointer<QuorvaneDelegate>)) {
  return SyncPulse::make(SyncPulse::defaultDelay, settlingDelay, channel, recorder(),
                         [self = QPointer<QuorvaneDelegate>(this), pass] { return pass(self); }, clock());
}

SyncPulse& QuorvaneDelegate::localDisplayPulse() {
  if (!localDisplayPulse_) {
    localDisplayPulse_ = makePulse(SyncPulse::Channel::localDisplay, kDelegateSettling, &localDisplayPass);
  }
  return *localDisplayPulse_;
}

SyncPulse& QuorvaneDelegate::geometryPulse() {
  if (!geometryPulse_) geometryPulse_ = makePulse(SyncPulse::Channel::geometry, kDelegateGeometrySettling, &geometryPass);
  return *geometryPulse_;
}

SyncPulse& QuorvaneDelegate::syncPulse() {
  if (!syncPulse_) syncPulse_ = makePulse(SyncPulse::Channel::sync, kDelegateSettling, &syncPass);
  return *syncPulse_;
}

SyncPulse& QuorvaneDelegate::outgoingPulse() {
  if (!outgoingPulse_) outgoingPulse_ = makePulse(SyncPulse::Channel::outgoing, kDelegateSettling, &outgoingPass);
  return *outgoingPulse_;
}

void QuorvaneDelegate::count(const std::string& name) { ++diagnosticCounts[name]; }

void QuorvaneDelegate::requestSync(const std::string& reason, bool stabilize) {
  count("sync." + reason);
  syncPulse().request(stabilize, delegateHintReason(reason));
}

void QuorvaneDelegate::requestGeometry(const std::string& reason, bool stabilize) {
  count("geometry." + reason);
  geometryPulse().request(stabilize, delegateHintReason(reason));
}

void QuorvaneDelegate::noteDisplayActivity() {
  if (model_) LogQueryWindow::note(model_->storage.string(), platform::uptimeSeconds(clock()));
}

void QuorvaneDelegate::localDisplayChanged(std::optional<uint32_t> flags) {
  if (monitorMenu) monitorMenu->refresh();
  count(flags ? "localDisplayCG." + std::to_string(*flags) : "localDisplayAppKit");
  recorder().record(HintStage::hint, HintAction::request, std::nullopt, HintReason::localHint,
                    {{"cgFlags", static_cast<int64_t>(flags.value_or(0))}}, {{"appKit", !flags.has_value()}});
  noteDisplayActivity();
  routing().displayParametersChanged();
  count("localDisplayHints");
  requestSync("localHint", true);
  outgoingPulse().request(false, HintReason::localHint);
  localDisplayPulse().request(false, HintReason::localHint);
}

void QuorvaneDelegate::universalControlChanged() {
  noteDisplayActivity();
  recorder().record(HintStage::hint, HintAction::request, std::nullopt, HintReason::ucHint);
  count("ucInvalidationHints");
  requestGeometry("ucHint", true);
  requestSync("ucHint", true);
  outgoingPulse().request(false, HintReason::ucHint);
}

QCoro::Task<> QuorvaneDelegate::localDisplayPass(QPointer<QuorvaneDelegate> self) {
  if (!self) co_return;
  if (const QPointer<QuorvaneModel> model = self->model_) {
    const ControlContext context;
    co_await model->localDisplaySettingsChanged(context);
    if (!self) co_return;
  }
  self->requestGeometry("localRead", true);
}

QCoro::Task<> QuorvaneDelegate::geometryPass(QPointer<QuorvaneDelegate> self) {
  if (!self) co_return;
  self->count("geometryRuns");
  if (const QPointer<QuorvaneModel> model = self->model_) {
    const ControlContext context;
    const Date now = model->wallDate();
    co_await model->checkConnections(now, true, false, context);
  }
}

QCoro::Task<> QuorvaneDelegate::syncPass(QPointer<QuorvaneDelegate> self) {
  if (!self) co_return;
  const QPointer<QuorvaneModel> model = self->model_;
  if (!model) co_return;
  self->count("syncRuns");
  const ControlContext context;
  // A failed desk synchronisation is dropped: the display settings are read
  // again whatever it came to.
  (void)co_await model->synchronizeDesk(context);
  if (!self || !model) co_return;
  co_await model->displaySettings().refresh(true);
}

QCoro::Task<> QuorvaneDelegate::outgoingPass(QPointer<QuorvaneDelegate> self) {
  if (!self) co_return;
  const QPointer<QuorvaneModel> model = self->model_;
  if (!model) co_return;
  std::set<std::string> addresses;
  for (const Peer& peer : model->peers.get()) addresses.insert(peer.address);
  if (model->coordinatorAddress) addresses.insert(*model->coordinatorAddress);
  addresses.erase("");

  DebugFlightRecorder& recorder = self->recorder();
  const auto peers = static_cast<int64_t>(addresses.size());
  recorder.record(HintStage::hint, HintAction::begin, std::nullopt, HintReason::none, {{"peers", peers}});
  std::vector<QCoro::Task<bool>> sends;
  for (const auto& address : addresses) sends.push_back(sendSyncHint(model, address));
  int64_t failures = 0;
  for (const bool failed : co_await platform::inCompletionOrder(std::move(sends))) failures += failed ? 1 : 0;
  recorder.record(HintStage::hint, failures > 0 ? HintAction::fail : HintAction::complete, std::nullopt, HintReason::none,
                  {{"peers", peers}, {"failed", failures}});
}

// Whether the hint failed to reach the Mac; its reply is not needed.
QCoro::Task<bool> QuorvaneDelegate::sendSyncHint(QPointer<QuorvaneModel> model, std::string address) {
  if (!model) co_return true;
  RPCRequest request;
  request.operation = "syncHint";
  const ControlContext context;
  const auto reply = co_await model->rpc(std::move(address), std::move(request), context);
  co_return !reply.hasValue();
}

}  // namespace tw
