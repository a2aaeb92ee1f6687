// The layout apply: one transaction that changes the arrangement of every
// Mac at the desk, or none of them. The gate and the start run before the
// first suspension, so that a second call made meanwhile meets `busy`.

#include <chrono>
#include <utility>

#include "controller/apply/layout_apply_phases.hpp"
#include "controller/apply/layout_apply_transaction.hpp"
#include "controller/model/quorvane_model.hpp"
#include "diagnostics/debug_flight_recorder.hpp"

namespace tw {
namespace {

using LayoutApplyRecorder = DebugFlightRecorder;

// Every phase up to the published success; an error leaves the working
// state as the phase that failed left it, for the rollback.
QCoro::Task<Expected<void, ModelError>> runLayoutApply(QuorvaneModel& model, LayoutApplyTransaction& transaction) {
  if (auto read = co_await LayoutApplyPhases::reread(model, transaction); !read) co_return read;
  auto planned = LayoutApplyPhases::plan(model, transaction);
  if (!planned) co_return Unexpected{std::move(planned.error())};
  if (*planned == LayoutApplyPhases::PlanningOutcome::alreadyMatching) {
    co_return LayoutApplyPhases::finishAlreadyMatching(model, transaction);
  }
  auto first = co_await LayoutApplyPhases::runSteps(model, transaction);
  if (!first) co_return Unexpected{std::move(first.error())};
  auto verified = co_await LayoutApplyPhases::verify(model, transaction, std::move(*first));
  if (!verified) co_return Unexpected{std::move(verified.error())};
  if (auto committed = co_await LayoutApplyPhases::commit(model, transaction, *verified); !committed) {
    co_return committed;
  }
  LayoutApplyPhases::complete(model, transaction, verified->screens);
  co_return Expected<void, ModelError>();
}

}  // namespace

QCoro::Task<bool> QuorvaneModel::apply(LayoutApplyRequest request, ControlContext context) {
  if (environment_.services.apply) {
    co_return co_await environment_.services.apply(*this, std::move(request), std::move(context));
  }
  if (!LayoutApplyPhases::admitted(*this, request)) co_return false;
  LayoutApplyTransaction transaction(std::move(request), std::move(context), *environment_.clock);
  LayoutApplyPhases::begin(*this, transaction);
  auto outcome = co_await runLayoutApply(*this, transaction);
  if (outcome) co_return true;
  co_await LayoutApplyPhases::rollBack(*this, transaction, std::move(outcome.error()));
  co_return false;
}

namespace LayoutApplyPhases {

bool admitted(const QuorvaneModel& model, const LayoutApplyRequest& request) {
  if (model.busy || model.coordinatorAddress) return false;
  if (request.temporaryConnectionRepair) {
    return !request.remember && request.deferredEdits.empty() && !request.allowUnresolvedConnectionReturn;
  }
  if (request.allowUnresolvedConnectionReturn) {
    const auto episode = model.observationMonitor.episode();
    return !request.remember && request.expectedProfileData && episode && episode->attempted;
  }
  return true;
}

void begin(QuorvaneModel& model, LayoutApplyTransaction& transaction) {
  const auto& request = transaction.request;
  model.revision += 1;
  model.busy = true;
  model.error = std::nullopt;
  model.lastApplyOutcome = "applied";
  model.status = std::string("배치를 적용하고 있습니다.");
  model.environment().recorder->record(
      LayoutApplyRecorder::Stage::restore, LayoutApplyRecorder::Action::begin, std::nullopt,
      request.remember ? LayoutApplyRecorder::Reason::manual : LayoutApplyRecorder::Reason::connected,
      {{"target", static_cast<int64_t>(request.screens.size())}},
      {{"repair", request.temporaryConnectionRepair}, {"qualifiedReturn", request.allowUnresolvedConnectionReturn}});
  transaction.trace.stage("prepare");
  transaction.saved = {model.screens, model.baseline, model.baselineAliases, model.canvasBounds, model.zoom,
                       model.deferredDisplayEdits};
}

void recordExit(QuorvaneModel& model, const LayoutApplyTransaction& transaction) {
  const double now = std::chrono::duration<double>(transaction.clock.uptime()).count();
  model.environment().recorder->record(
      LayoutApplyRecorder::Stage::restore,
      transaction.succeeded ? LayoutApplyRecorder::Action::complete : LayoutApplyRecorder::Action::fail, std::nullopt,
      LayoutApplyRecorder::Reason::nativeReadback, {}, {}, {{"duration", (now - transaction.startedUptime) * 1000}});
}

Date observedNow(const LayoutApplyTransaction& transaction) {
  return Date::fromUnixSeconds(std::chrono::duration<double>(transaction.clock.wallNow()).count());
}

}  // namespace LayoutApplyPhases
}  // namespace tw
