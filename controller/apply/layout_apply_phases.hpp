#pragma once

#include <qcoro/qcorotask.h>

#include <set>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "controller/apply/layout_apply_transaction.hpp"
#include "controller/model/layout_apply_request.hpp"
#include "controller/model/mac_observation.hpp"
#include "controller/model/model_error.hpp"
#include "controller/model/quorvane_model.hpp"
#include "model/screen.hpp"

// The phases of one layout apply, in the order `QuorvaneModel::apply` runs
// them. Each reads and extends the transaction's working state; every error
// they return ends the apply in `rollBack`, with the steps applied so far.
namespace tw::LayoutApplyPhases {

// The entry gate: whether an apply may start now. Changes nothing.
bool admitted(const QuorvaneModel& model, const LayoutApplyRequest& request);

// Publishes that an apply runs, starts its trace and saves the draft state
// for a rollback. Synchronous, so that a second call already meets `busy`.
void begin(QuorvaneModel& model, LayoutApplyTransaction& transaction);

// Checks the saved profile, forms the target and the profile to remember,
// re-reads every Mac and takes in what was read, until the observed screens
// are known and trusted.
QCoro::Task<Expected<void, ModelError>> reread(QuorvaneModel& model, LayoutApplyTransaction& transaction);

enum class PlanningOutcome { alreadyMatching, needsSteps };

// Plans the target origins and links and validates them against each Mac.
Expected<PlanningOutcome, ModelError> plan(QuorvaneModel& model, LayoutApplyTransaction& transaction);

// The early success when the Macs already show the plan: saves, publishes
// and ends the transaction without any request to a Mac.
Expected<void, ModelError> finishAlreadyMatching(QuorvaneModel& model, LayoutApplyTransaction& transaction);

// Saves the profile of an explicit apply and clears the deferred edits it
// now holds; nothing for any other apply.
Expected<void, ModelError> saveVerified(QuorvaneModel& model, const LayoutApplyTransaction& transaction);

// Whether every device the observation placed has a screen among `kept`.
bool positionedDevicesKept(const std::set<std::string>& positioned, const std::vector<Screen>& kept);

// Brings every Mac's helper into the transaction, one request at a time,
// and returns the verification's first re-read.
QCoro::Task<Expected<MacObservation, ModelError>> runSteps(QuorvaneModel& model, LayoutApplyTransaction& transaction);

// What the verification settled on: the re-read that matched and its
// observed screens in canvas coordinates.
struct Verified {
  MacObservation state;
  std::vector<Screen> screens;
};

// Re-reads until the Macs show the plan, within the settling deadline.
QCoro::Task<Expected<Verified, ModelError>> verify(QuorvaneModel& model, LayoutApplyTransaction& transaction,
                                                   MacObservation first);

// Saves what was verified and has the applied steps discarded.
QCoro::Task<Expected<void, ModelError>> commit(QuorvaneModel& model, LayoutApplyTransaction& transaction,
                                               const Verified& verified);

// Publishes the applied arrangement and ends the transaction.
void complete(QuorvaneModel& model, LayoutApplyTransaction& transaction, const std::vector<Screen>& verified);

// Restores the applied steps, last first, puts the draft back and publishes
// the failure.
QCoro::Task<> rollBack(QuorvaneModel& model, LayoutApplyTransaction& transaction, ModelError error);

// Fails when the caller's copy of the profile file is no longer its content.
Expected<void, ModelError> validateSavedTarget(const QuorvaneModel& model, const LayoutApplyTransaction& transaction);

// The one flight event of every exit of a started apply.
void recordExit(QuorvaneModel& model, const LayoutApplyTransaction& transaction);

// The current time as the observation's time stamp.
Date observedNow(const LayoutApplyTransaction& transaction);

}  // namespace tw::LayoutApplyPhases
