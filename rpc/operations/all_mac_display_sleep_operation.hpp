#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "contracts/display_sleep_report.hpp"
#include "contracts/display_sleep_target.hpp"
#include "rpc/rpc_request.hpp"
#include "rpc/rpc_response.hpp"
#include "platform/mac/services/log.hpp"
#include "platform/runtime/tasks/task_context.hpp"

namespace tw {

// Turns the displays of several Macs off, or back on, as one transaction.
// Off: every Mac must first say it is ready; then the other Macs switch
// together and this Mac last, once they all confirmed; when any fails, every
// Mac it tried is turned back on. On: this Mac first, then the others
// together. Macs whose displays may still be off stay listed in
// `restoreTargets` until a restore of them succeeds or is confirmed.
//
// Main thread only, like the `rpc` it is given; the owner keeps it for the
// life of the process.
class AllMacDisplaySleepOperation {
 public:
  // Why `rpc` gave no reply: the task was cancelled (its own kind, reported
  // as `cancelled`, never as a failure), or the request failed with a
  // user-facing message.
  struct RPCFailure {
    bool cancelled = false;
    std::string message;

    static RPCFailure cancellation() { return {true, {}}; }
    static RPCFailure failure(const QuorvaneError& error) { return {false, error.message}; }
  };
  // Sends one helper request to the Mac at an address (empty: this Mac).
  using RPC = std::function<QCoro::Task<Expected<RPCResponse, RPCFailure>>(std::string address, RPCRequest request,
                                                                           platform::TaskContext context)>;
  // Checks, before anything is sent, that turning displays off can work here.
  using Preflight = std::function<QCoro::Task<Expected<void, QuorvaneError>>(platform::TaskContext context)>;

  explicit AllMacDisplaySleepOperation(platform::Log& log = platform::Log::system()) : log_(log) {}
  AllMacDisplaySleepOperation(const AllMacDisplaySleepOperation&) = delete;
  AllMacDisplaySleepOperation& operator=(const AllMacDisplaySleepOperation&) = delete;

  // Turns the displays of `targets` off (`enabled`) or back on. No report
  // when a run is in progress, the operation is closed or `context` is
  // cancelled at the start; otherwise one result per Mac, in target order.
  QCoro::Task<std::optional<DisplaySleepReport>> run(std::vector<DisplaySleepTarget> targets, bool enabled,
                                                     Preflight preflight, RPC rpc, platform::TaskContext context = {});

  // Whether any of `targets` may still have its displays off.
  bool needsRestore(const std::vector<DisplaySleepTarget>& targets) const;
  // `targets` followed by `restoreTargets`, one per address, order kept.
  std::vector<DisplaySleepTarget> includingRestores(const std::vector<DisplaySleepTarget>& targets) const;
  // Someone else brought back the displays of the Mac at `address`.
  void confirmedRestored(const std::string& address);
  // No run starts after this; a run in progress stops at its next check.
  void close() { closed_ = true; }

  bool running() const { return running_; }
  bool closed() const { return closed_; }
  const std::vector<DisplaySleepTarget>& restoreTargets() const { return restoreTargets_; }

 private:
  using Results = std::vector<DisplaySleepResult>;

  static std::vector<DisplaySleepTarget> unique(const std::vector<DisplaySleepTarget>& targets);
  static Results orderedByTarget(const Results& results, const std::vector<DisplaySleepTarget>& targets);
  void remember(const DisplaySleepTarget& target);
  bool stopped(const platform::TaskContext& context) const { return closed_ || context.cancellation.isCancelled(); }

  QCoro::Task<DisplaySleepResult> negotiate(DisplaySleepTarget target, RPC rpc, platform::TaskContext context);
  QCoro::Task<DisplaySleepResult> write(DisplaySleepTarget target, bool enabled, RPC rpc,
                                        platform::TaskContext context);
  QCoro::Task<DisplaySleepResult> apply(DisplaySleepTarget target, std::vector<DisplaySleepTarget>& attempted, RPC rpc,
                                        platform::TaskContext context);
  QCoro::Task<Results> restore(std::vector<DisplaySleepTarget> targets, RPC rpc, platform::TaskContext context);
  QCoro::Task<DisplaySleepReport> turnOff(std::vector<DisplaySleepTarget> targets, const std::string& operation,
                                          Preflight preflight, RPC rpc, platform::TaskContext context);
  void logPhase(const std::string& operation, std::string_view phase, bool enabled, size_t targets, size_t unresolved);

  platform::Log& log_;
  bool running_ = false;
  bool closed_ = false;
  std::vector<DisplaySleepTarget> restoreTargets_;
};

}  // namespace tw
