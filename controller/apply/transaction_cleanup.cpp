// The discarding of applied layout steps: every Mac that returned a
// transaction token keeps a record under it until told to drop it. The list
// of steps still to discard lives in memory and is mirrored whole into
// "transaction-cleanup.json", so that a restarted controller carries on.

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/json_coding.hpp"
#include "controller/model/quorvane_model.hpp"
#include "rpc/operation_names.hpp"
#include "platform/runtime/files/atomic_write.hpp"

namespace tw {
namespace {

constexpr const char* kTransactionCleanupFile = "transaction-cleanup.json";
constexpr mode_t kTransactionCleanupMode = 0600;

// Clears the pass flag however the pass ends.
class CleaningTransactionsGuard {
 public:
  explicit CleaningTransactionsGuard(bool& flag) : flag_(flag) { flag_ = true; }
  ~CleaningTransactionsGuard() { flag_ = false; }
  CleaningTransactionsGuard(const CleaningTransactionsGuard&) = delete;
  CleaningTransactionsGuard& operator=(const CleaningTransactionsGuard&) = delete;

 private:
  bool& flag_;
};

}  // namespace

QCoro::Task<> QuorvaneModel::finishTransactions(std::vector<AppliedStep> steps, ControlContext context) {
  for (auto& step : steps) {
    if (std::find(pendingTransactionCleanup.begin(), pendingTransactionCleanup.end(), step) ==
        pendingTransactionCleanup.end()) {
      pendingTransactionCleanup.push_back(std::move(step));
    }
  }
  persistTransactionCleanup();
  co_await cleanupTransactions(std::move(context));
}

void QuorvaneModel::persistTransactionCleanup() {
  if (environment_.services.persistTransactionCleanup) {
    environment_.services.persistTransactionCleanup(*this);
    return;
  }
  // The list in memory is what counts: a failed write or delete is left for
  // the next change of the list to repair.
  const auto file = storage / kTransactionCleanupFile;
  if (pendingTransactionCleanup.empty()) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return;
  }
  std::string bytes;
  try {
    bytes = json::encode(pendingTransactionCleanup);
  } catch (const json::EncodeError&) {
    return;
  }
  (void)platform::writeFileAtomically(file.string(), bytes, kTransactionCleanupMode);
}

QCoro::Task<> QuorvaneModel::cleanupTransactions(ControlContext context) {
  if (environment_.services.cleanupTransactions) {
    co_await environment_.services.cleanupTransactions(*this, std::move(context));
    co_return;
  }
  // Only a controller talks to the helpers about their records.
  if (isSettingsClient || cleaningTransactions) co_return;
  const std::vector<AppliedStep> pass = pendingTransactionCleanup;
  if (pass.empty()) co_return;
  CleaningTransactionsGuard cleaning(cleaningTransactions);
  // One request at a time. A Mac that does not answer keeps its step for the
  // next pass; there is no limit and no back-off, so a Mac that times out
  // holds every pass for its time-out while its step stays pending.
  for (const auto& step : pass) {
    RPCRequest request;
    request.operation = std::string(HelperOperations::discardTransaction);
    request.token = step.token;
    auto reply = co_await rpc(step.address, std::move(request), context);
    if (!reply) continue;
    // From the live list: steps queued while this pass waited stay queued.
    std::erase(pendingTransactionCleanup, step);
    persistTransactionCleanup();
  }
}

}  // namespace tw
