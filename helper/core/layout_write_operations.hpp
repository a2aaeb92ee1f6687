#pragma once

#include <functional>
#include <optional>

#include "helper/core/helper_failure.hpp"
#include "helper/core/layout_transactions.hpp"
#include "helper/core/uc_configuration.hpp"
#include "rpc/rpc_request.hpp"
#include "rpc/rpc_response.hpp"

namespace tw {

namespace platform {
class Clock;
}  // namespace platform

// The six requests through which the application changes this Mac's share of
// a desk-wide arrangement as a transaction: "checkpoint" and "reserveLocal"
// make a restore point, "applyLocal" and "applyLinks" apply exactly the target
// that was reserved, against the state that was reserved, at most once per
// record and recorded before the change; "restore" reverts what still stands
// as applied, and "discardTransaction" forgets the record.
class LayoutWriteOperations {
 public:
  // The Universal Control links as these operations read and write them.
  struct Links {
    std::function<UCResult<UCLinks>()> active;                // the active links now
    std::function<UCResult<void>(const UCLinks&)> apply;      // writes a set of links
    std::function<UCResult<void>(const UCLinks&)> verify;     // waits until they hold
    static Links system();
  };

  struct Facilities {
    LayoutTransactions transactions;
    Links links;
    const platform::Clock& clock;         // `createdAt` of new records
    std::function<void()> noteActivity;   // tells the log readers that the displays changed

    static Facilities system(std::function<void()> noteActivity);
  };

  explicit LayoutWriteOperations(Facilities facilities) : facilities_(std::move(facilities)) {}

  HelperOutcome checkpoint(const RPCRequest& request) const;
  HelperOutcome reserveLocal(const RPCRequest& request) const;
  // `admission` runs right before the display configuration completes.
  HelperOutcome applyLocal(const RPCRequest& request, const std::optional<AdmissionHook>& admission) const;
  HelperOutcome applyLinks(const RPCRequest& request) const;
  HelperOutcome restore(const RPCRequest& request) const;
  HelperOutcome discardTransaction(const RPCRequest& request) const;

 private:
  // A record the caller may change: read under the records' lock, which it
  // holds for as long as it lives.
  struct HeldRecord {
    platform::LockFile lock;
    Backup record;
  };
  Expected<HeldRecord, HelperFailure> heldRecord(const std::optional<std::string>& token) const;
  // Writes a new record of `record` dated now; the reply carries its token.
  HelperOutcome reserve(Backup record) const;
  // Writes the links and waits until they hold.
  UCResult<void> putLinks(const UCLinks& links) const;
  HelperOutcome recoverFailedMove(const std::string& token, const std::vector<Origin>& before,
                                  const std::vector<Origin>& requested, HelperFailure failure) const;
  Expected<UCLinks, QuorvaneError> activeLinks() const;

  Facilities facilities_;
};

}  // namespace tw
