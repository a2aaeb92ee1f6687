#include "rpc/operations/all_mac_display_sleep_operation.hpp"

#include <algorithm>
#include <set>

#include "contracts/display_blanking_log.hpp"
#include "rpc/display_sleep_command.hpp"
#include "rpc/operation_names.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/tasks/task_group.hpp"

namespace tw {

namespace {

using SleepOutcome = DisplaySleepResult::Outcome;

constexpr const char* kRestoreFirstMessage = "이전 화면 끄기의 복구를 먼저 확인해 주세요.";
constexpr const char* kUnacknowledgedMessage = "화면 끄기 요청을 확인하지 못했습니다.";

bool allSleepRequested(const std::vector<DisplaySleepResult>& results) {
  return std::all_of(results.begin(), results.end(), [](const DisplaySleepResult& r) { return r.isRequested(); });
}

std::vector<DisplaySleepResult> allSleepFailed(const std::vector<DisplaySleepTarget>& targets,
                                               const std::string& message) {
  std::vector<DisplaySleepResult> results;
  for (const auto& target : targets) results.push_back({target, SleepOutcome::failed(message)});
  return results;
}

bool offersDisplayBlanking(const RPCResponse& reply) {
  if (!reply.ok || !reply.capabilities) return false;
  const auto& labels = *reply.capabilities;
  return std::find(labels.begin(), labels.end(), DisplaySleepCommand::capability) != labels.end();
}

SleepOutcome sleepOutcomeOfFailure(const AllMacDisplaySleepOperation::RPCFailure& failure) {
  return failure.cancelled ? SleepOutcome::cancelled() : SleepOutcome::failed(failure.message);
}

}  // namespace

std::vector<DisplaySleepTarget> AllMacDisplaySleepOperation::unique(const std::vector<DisplaySleepTarget>& targets) {
  std::vector<DisplaySleepTarget> kept;
  std::set<std::string> seen;
  for (const auto& target : targets) {
    if (seen.insert(target.address).second) kept.push_back(target);
  }
  return kept;
}

AllMacDisplaySleepOperation::Results AllMacDisplaySleepOperation::orderedByTarget(
    const Results& results, const std::vector<DisplaySleepTarget>& targets) {
  Results ordered;
  for (const auto& target : targets) {
    const auto found = std::find_if(results.begin(), results.end(),
                                    [&](const DisplaySleepResult& r) { return r.target.address == target.address; });
    if (found != results.end()) ordered.push_back(*found);
  }
  return ordered;
}

bool AllMacDisplaySleepOperation::needsRestore(const std::vector<DisplaySleepTarget>& targets) const {
  return std::any_of(targets.begin(), targets.end(), [&](const DisplaySleepTarget& target) {
    return std::any_of(restoreTargets_.begin(), restoreTargets_.end(),
                       [&](const DisplaySleepTarget& owed) { return owed.address == target.address; });
  });
}

std::vector<DisplaySleepTarget> AllMacDisplaySleepOperation::includingRestores(
    const std::vector<DisplaySleepTarget>& targets) const {
  std::vector<DisplaySleepTarget> all = targets;
  all.insert(all.end(), restoreTargets_.begin(), restoreTargets_.end());
  return unique(all);
}

void AllMacDisplaySleepOperation::confirmedRestored(const std::string& address) {
  std::erase_if(restoreTargets_, [&](const DisplaySleepTarget& owed) { return owed.address == address; });
}

void AllMacDisplaySleepOperation::remember(const DisplaySleepTarget& target) {
  if (!needsRestore({target})) restoreTargets_.push_back(target);
}

void AllMacDisplaySleepOperation::logPhase(const std::string& operation, std::string_view phase, bool enabled,
                                           size_t targets, size_t unresolved) {
  DisplayBlankingLog::event(operation, phase, enabled, static_cast<int64_t>(targets), static_cast<int64_t>(unresolved),
                            log_);
}

QCoro::Task<std::optional<DisplaySleepReport>> AllMacDisplaySleepOperation::run(std::vector<DisplaySleepTarget> targets,
                                                                                bool enabled, Preflight preflight,
                                                                                RPC rpc,
                                                                                platform::TaskContext context) {
  if (running_ || closed_ || context.cancellation.isCancelled()) co_return std::nullopt;
  running_ = true;
  const auto reduced = unique(targets);
  const std::string operation = platform::crypto::newUuid();  // names this run in the log only
  logPhase(operation, "begin", enabled, reduced.size(), 0);

  DisplaySleepReport report;
  if (enabled) {
    report = co_await turnOff(reduced, operation, std::move(preflight), std::move(rpc), context);
  } else {
    report.results = co_await restore(reduced, std::move(rpc), context);
    report.enabled = false;
  }
  logPhase(operation, "finish", enabled, reduced.size(), restoreTargets_.size());
  running_ = false;
  co_return report;
}

QCoro::Task<DisplaySleepReport> AllMacDisplaySleepOperation::turnOff(std::vector<DisplaySleepTarget> targets,
                                                                     const std::string& operation, Preflight preflight,
                                                                     RPC rpc, platform::TaskContext context) {
  if (needsRestore(targets)) co_return DisplaySleepReport{allSleepFailed(targets, kRestoreFirstMessage), true, {}};
  if (preflight) {
    const auto ready = co_await preflight(context);
    if (!ready) {
      logPhase(operation, "preflight-failed", true, targets.size(), 0);
      co_return DisplaySleepReport{allSleepFailed(targets, ready.error().message), true, {}};
    }
  }

  // Every Mac, this one included, must be ready before any display goes off.
  std::vector<QCoro::Task<DisplaySleepResult>> checks;
  for (const auto& target : targets) checks.push_back(negotiate(target, rpc, context));
  Results negotiated = co_await platform::inCompletionOrder(std::move(checks));
  if (stopped(context) || !allSleepRequested(negotiated)) {
    const SleepOutcome unused = stopped(context) ? SleepOutcome::cancelled() : SleepOutcome::skipped();
    for (auto& result : negotiated) {
      if (result.isRequested()) result.outcome = unused;
    }
    co_return DisplaySleepReport{orderedByTarget(negotiated, targets), true, {}};
  }

  // The other Macs together, then this Mac alone once they all confirmed.
  std::vector<DisplaySleepTarget> attempted;
  std::vector<QCoro::Task<DisplaySleepResult>> switches;
  for (const auto& target : targets) {
    if (!target.address.empty()) switches.push_back(apply(target, attempted, rpc, context));
  }
  Results results = co_await platform::inCompletionOrder(std::move(switches));
  const auto self = std::find_if(targets.begin(), targets.end(),
                                 [](const DisplaySleepTarget& target) { return target.address.empty(); });
  if (self != targets.end()) {
    if (stopped(context) || !allSleepRequested(results)) {
      results.push_back({*self, SleepOutcome::cancelled()});
    } else {
      results.push_back(co_await apply(*self, attempted, rpc, context));
    }
  }
  if (!stopped(context) && allSleepRequested(results)) {
    co_return DisplaySleepReport{orderedByTarget(results, targets), true, {}};
  }

  // Compensation: every Mac that was tried goes back on.
  logPhase(operation, "compensating", true, attempted.size(), 0);
  if (stopped(context)) {
    const auto last =
        std::find_if(results.rbegin(), results.rend(), [](const DisplaySleepResult& r) { return r.isRequested(); });
    if (last != results.rend()) last->outcome = SleepOutcome::cancelled();
  }
  // A task of its own: cancelling the run must not stop the displays coming back.
  Results recovery = co_await restore(attempted, rpc, context.unstructured());
  co_return DisplaySleepReport{orderedByTarget(results, targets), true, std::move(recovery)};
}

QCoro::Task<DisplaySleepResult> AllMacDisplaySleepOperation::negotiate(DisplaySleepTarget target, RPC rpc,
                                                                       platform::TaskContext context) {
  if (context.cancellation.isCancelled()) co_return DisplaySleepResult{target, SleepOutcome::cancelled()};
  RPCRequest hello;
  hello.operation = std::string(HelperOperations::hello);
  const auto reply = co_await rpc(target.address, std::move(hello), context);
  if (!reply) co_return DisplaySleepResult{target, sleepOutcomeOfFailure(reply.error())};
  if (!offersDisplayBlanking(*reply)) co_return DisplaySleepResult{target, SleepOutcome::unsupported()};
  if (context.cancellation.isCancelled()) co_return DisplaySleepResult{target, SleepOutcome::cancelled()};
  co_return DisplaySleepResult{target, SleepOutcome::requested()};
}

QCoro::Task<DisplaySleepResult> AllMacDisplaySleepOperation::write(DisplaySleepTarget target, bool enabled, RPC rpc,
                                                                   platform::TaskContext context) {
  RPCRequest request;
  request.operation = std::string(DisplaySleepCommand::operation);
  request.token = enabled ? "on" : "off";
  request.protocolVersion = 2;
  const auto reply = co_await rpc(target.address, std::move(request), context);
  if (!reply) co_return DisplaySleepResult{target, sleepOutcomeOfFailure(reply.error())};
  if (reply->ok && reply->details == DisplaySleepCommand::acknowledgement) {
    co_return DisplaySleepResult{target, SleepOutcome::requested()};
  }
  co_return DisplaySleepResult{target, SleepOutcome::failed(reply->error.value_or(kUnacknowledgedMessage))};
}

QCoro::Task<DisplaySleepResult> AllMacDisplaySleepOperation::apply(DisplaySleepTarget target,
                                                                   std::vector<DisplaySleepTarget>& attempted, RPC rpc,
                                                                   platform::TaskContext context) {
  if (stopped(context)) co_return DisplaySleepResult{target, SleepOutcome::cancelled()};
  attempted.push_back(target);
  remember(target);  // owed a restore from before the request is sent
  co_return co_await write(target, true, std::move(rpc), std::move(context));
}

QCoro::Task<AllMacDisplaySleepOperation::Results> AllMacDisplaySleepOperation::restore(
    std::vector<DisplaySleepTarget> targets, RPC rpc, platform::TaskContext context) {
  Results results;
  const auto self = std::find_if(targets.begin(), targets.end(),
                                 [](const DisplaySleepTarget& target) { return target.address.empty(); });
  if (self != targets.end()) results.push_back(co_await write(*self, false, rpc, context));
  std::vector<QCoro::Task<DisplaySleepResult>> others;
  for (const auto& target : targets) {
    if (!target.address.empty()) others.push_back(write(target, false, rpc, context));
  }
  for (auto& result : co_await platform::inCompletionOrder(std::move(others))) results.push_back(std::move(result));

  for (const auto& result : results) {
    if (result.isRequested()) {
      confirmedRestored(result.target.address);
    } else {
      remember(result.target);
    }
  }
  co_return orderedByTarget(results, targets);
}

}  // namespace tw
