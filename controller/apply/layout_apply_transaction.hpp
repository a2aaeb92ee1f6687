#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "controller/settings/applied_step.hpp"
#include "controller/model/layout_apply_request.hpp"
#include "controller/model/mac_observation.hpp"
#include "controller/model/quorvane_model.hpp"
#include "diagnostics/layout_apply_trace.hpp"
#include "geometry/layout_plan.hpp"
#include "model/frame.hpp"
#include "model/profile.hpp"
#include "model/screen.hpp"
#include "model/snapshot.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "remote/authority/remote_control_task_scope.hpp"

namespace tw {

// The working state of one layout apply, handed from phase to phase: what
// the caller asked, what was saved for a rollback, what the re-read found,
// what the planning made of it and which steps the Macs applied. Lives in
// the frame of `QuorvaneModel::apply` for exactly one transaction.
struct LayoutApplyTransaction {
  // The draft state as it was when the transaction began.
  struct SavedState {
    std::vector<Screen> screens;
    std::vector<Screen> baseline;
    std::map<std::string, std::string> baselineAliases;
    Frame canvasBounds;
    double zoom = 1;
    std::map<std::string, QuorvaneModel::DeferredDisplayEdit> deferredDisplayEdits;
  };

  LayoutApplyTransaction(LayoutApplyRequest request, ControlContext context, const platform::Clock& clock);
  LayoutApplyTransaction(const LayoutApplyTransaction&) = delete;
  LayoutApplyTransaction& operator=(const LayoutApplyTransaction&) = delete;

  // "connection-repair", "explicit" or "restore".
  static std::string intent(const LayoutApplyRequest& request);

  const LayoutApplyRequest request;
  const ControlContext context;
  const platform::Clock& clock;
  // Ends the verification's waits early; the apply then rolls back.
  platform::CancellationToken cancellation;
  LayoutApplyTrace trace;
  double startedUptime;  // seconds
  bool succeeded = false;
  SavedState saved;

  // Preparation and re-read.
  std::vector<Screen> target;
  Profile profile;  // the profile to remember
  std::optional<MacObservation> reread;
  std::vector<Screen> observed;

  // Planning.
  std::set<std::string> ignoredDevices;
  std::vector<Screen> keptObserved;
  std::vector<Screen> planned;
  std::vector<Screen> profileScreens;
  std::vector<Screen> connectedPlanned;
  LayoutPlan plan;
  std::string referenceDevice;
  std::string referenceAddress;
  Snapshot referenceSnapshot;
  bool linksNeeded = false;

  // Steps on each Mac, in the order the helpers returned their tokens.
  std::map<std::string, std::string> reservedTokens;  // by device ID
  std::vector<AppliedStep> appliedSteps;
};

}  // namespace tw
