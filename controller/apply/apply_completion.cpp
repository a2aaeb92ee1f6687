// The two successful ends of a layout apply: the early one, when the Macs
// already showed the plan, and the one after verification and commit. Both
// put the applied arrangement on the canvas as the new baseline.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "controller/apply/layout_apply_phases.hpp"
#include "desk/layout_memory.hpp"
#include "desk/physical_configuration_memory.hpp"

namespace tw::LayoutApplyPhases {
namespace {

// The canvas after the apply: what was observed for a contact repair, the
// saved plan for an explicit save, and for a restore the observed screens in
// the committed profile's canvas with the draft's away displays around them.
std::vector<Screen> appliedCanvas(QuorvaneModel& model, const LayoutApplyTransaction& transaction,
                                  const std::vector<Screen>& observed) {
  const auto& request = transaction.request;
  if (request.temporaryConnectionRepair) return model.displayed(observed);
  if (request.remember) return model.displayed(transaction.planned);
  const auto committed = model.committedProfile();
  return model.displayed(LayoutMemory::canvas(PhysicalConfiguration::canvasObserved(observed, committed),
                                              transaction.saved.screens, committed, model.identities));
}

void publishApplied(QuorvaneModel& model, const LayoutApplyTransaction& transaction,
                    const std::vector<Screen>& observed) {
  const bool remember = transaction.request.remember;
  auto shown = appliedCanvas(model, transaction, observed);
  model.presentAppliedLayout(shown, remember);
  model.baseline = std::move(shown);
  model.autoRestorePending = false;
  if (remember) model.baselineAliases = model.aliases;
  model.pendingNotice = std::nullopt;
  model.updateDirty();
}

void endSucceeded(QuorvaneModel& model, LayoutApplyTransaction& transaction, bool writeDiagnostic) {
  transaction.succeeded = true;
  if (writeDiagnostic) transaction.trace.finish(model.storage, true);
  model.busy = false;
  recordExit(model, transaction);
}

// Saves the profile of an explicit apply; its away displays' edits are in it now.
Expected<void, ModelError> rememberApplied(QuorvaneModel& model, const LayoutApplyTransaction& transaction) {
  if (!transaction.request.remember) return {};
  auto saved = model.rememberProfile(transaction.profileScreens, std::nullopt, transaction.request.attachmentReference,
                                     transaction.context);
  if (!saved) return saved;
  model.deferredDisplayEdits.clear();
  return {};
}

}  // namespace

Expected<void, ModelError> finishAlreadyMatching(QuorvaneModel& model, LayoutApplyTransaction& transaction) {
  const auto& request = transaction.request;
  transaction.trace.stage("already-matching");
  if (auto saved = rememberApplied(model, transaction); !saved) return saved;
  publishApplied(model, transaction, transaction.observed);
  if (!request.temporaryConnectionRepair) model.noteAppliedLayout(request.remember);
  const bool away = std::any_of(transaction.profileScreens.begin(), transaction.profileScreens.end(),
                                [](const Screen& screen) { return !screen.isConnected(); });
  model.status = std::string(away ? "배치를 저장했습니다. 연결되면 적용합니다." : "저장한 위치를 적용했습니다.");
  endSucceeded(model, transaction, !request.preserveMatchingDiagnostic);
  return {};
}

Expected<void, ModelError> saveVerified(QuorvaneModel& model, const LayoutApplyTransaction& transaction) {
  return rememberApplied(model, transaction);
}

void complete(QuorvaneModel& model, LayoutApplyTransaction& transaction, const std::vector<Screen>& verified) {
  model.observedScreens = verified;
  publishApplied(model, transaction, verified);
  if (transaction.request.temporaryConnectionRepair) {
    model.status = std::string("연결된 화면의 접촉을 정리했습니다.");
  } else {
    model.noteAppliedLayout(transaction.request.remember);
    model.status = std::string("저장한 위치를 적용했습니다.");
  }
  endSucceeded(model, transaction, true);
}

}  // namespace tw::LayoutApplyPhases
