// The commit of a verified layout apply: the verified reading is taken in,
// an explicit apply saves its profile, and every Mac is asked to drop the
// records of its steps before the result is published.

#include "controller/apply/layout_apply_phases.hpp"

namespace tw::LayoutApplyPhases {

QCoro::Task<Expected<void, ModelError>> commit(QuorvaneModel& model, LayoutApplyTransaction& transaction,
                                               const Verified& verified) {
  if (auto saved = validateSavedTarget(model, transaction); !saved) co_return saved;
  (void)model.accept(verified.state, false, observedNow(transaction));
  transaction.trace.stage("commit");
  if (auto saved = saveVerified(model, transaction); !saved) co_return saved;
  co_await model.finishTransactions(transaction.appliedSteps, transaction.context);
  co_return Expected<void, ModelError>();
}

}  // namespace tw::LayoutApplyPhases
