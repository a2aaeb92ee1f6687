// The actions the connection check dispatches on the monitor's decision. For
// now each only reports that it was chosen; the check ends after it.

#include <string>
#include <utility>

#include "controller/model/quorvane_model.hpp"

namespace tw {
namespace {

void noteRestoreActionChosen(QuorvaneModel& model, const ModelEnvironment& environment, const std::string& action) {
  if (environment.services.restoreActionChosen) environment.services.restoreActionChosen(model, action);
}

}  // namespace

QCoro::Task<bool> QuorvaneModel::adoptObservedArrangement(RestoreActionInput input, ControlContext context) {
  (void)input;
  (void)context;
  noteRestoreActionChosen(*this, environment_, "adopt");
  co_return false;
}

QCoro::Task<bool> QuorvaneModel::restoreDisplaySettings(RestoreActionInput input, ControlContext context) {
  (void)input;
  (void)context;
  noteRestoreActionChosen(*this, environment_, "restoreSettings");
  co_return false;
}

QCoro::Task<bool> QuorvaneModel::repairReturningExternals(RestoreActionInput input, ControlContext context) {
  (void)input;
  (void)context;
  noteRestoreActionChosen(*this, environment_, "repair");
  co_return false;
}

QCoro::Task<bool> QuorvaneModel::restoreRememberedArrangement(RestoreActionInput input, ControlContext context) {
  (void)input;
  (void)context;
  noteRestoreActionChosen(*this, environment_, "restore");
  co_return false;
}

}  // namespace tw
