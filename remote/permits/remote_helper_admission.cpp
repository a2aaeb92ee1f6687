#include "remote/permits/remote_helper_admission.hpp"

#include <string_view>

#include "contracts/display_rotation_contract.hpp"
#include "contracts/mac_power_contract.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/clock/unix_seconds.hpp"
#include "remote/permits/remote_helper_operation.hpp"
#include "rpc/operation_names.hpp"

namespace tw {
namespace {

using Rule = Expected<void, RemoteError>;

Rule refusedWith(RemoteFailure failure = RemoteFailure::forbidden) { return Unexpected{RemoteError(failure)}; }

template <typename List>
std::set<std::string> uuidsOf(const List& list) {
  std::set<std::string> uuids;
  for (const auto& element : list) uuids.insert(element.uuid);
  return uuids;
}

bool geometryPlan(const ControlPublicationPlan& plan) {
  return ControlPublicationPlan::directGeometryActions().contains(plan.action);
}

// A power setting carries no plan, and the lock delay, which guards the Mac
// itself, is never set for remote work whatever the permit says.
Rule powerRule(const RPCRequest& request, const RemoteNativePermit& permit) {
  if (!request.macPowerChange || request.macPowerChange->field == MacPowerSetting::lockDelay ||
      permit.publicationPlan) {
    return refusedWith();
  }
  return {};
}

// The layout writes: a geometry plan under a profile guard, and origins that
// name exactly the plan's displays.
Rule layoutRule(const RPCRequest& request, const RemoteNativePermit& permit) {
  const std::string& operation = request.operation;
  const auto& plan = permit.publicationPlan;
  if (operation == HelperOperations::reserveLocal) {
    if (!request.origins || !request.expectedOrigins || !plan || !geometryPlan(*plan) || !permit.profileGuard) {
      return refusedWith();
    }
    const std::set<std::string> expected = plan->expectedDisplayUUIDs();
    if (uuidsOf(*request.origins) != expected || uuidsOf(*request.expectedOrigins) != expected) return refusedWith();
    return {};
  }
  if (operation == HelperOperations::checkpoint) {
    if (!plan || !geometryPlan(*plan) || !permit.profileGuard || !request.links || !request.links->empty() ||
        !request.plannedLinks || !request.plannedLinks->empty()) {
      return refusedWith();
    }
    return {};
  }
  // applyLocal: only the origins it applies are held to the plan.
  if (!request.expectedOrigins || !request.origins || !plan || !geometryPlan(*plan) || !permit.profileGuard ||
      uuidsOf(*request.origins) != plan->expectedDisplayUUIDs()) {
    return refusedWith();
  }
  return {};
}

Rule rotationRule(const RPCRequest& request, const RemoteNativePermit& permit) {
  if (!request.rotationChange || !request.expectedRotation) return refusedWith(RemoteFailure::protocolError);
  const DisplayRotationChange& change = *request.rotationChange;
  const auto& plan = permit.publicationPlan;
  if (change.action == DisplayRotationAction::saveBaseline) return plan ? refusedWith() : Rule{};
  const std::string_view branch = change.action == DisplayRotationAction::rotate ? "rotate" : "resetAll";
  if (!plan || plan->action != "setRotation" || plan->branch != branch || !permit.profileGuard ||
      uuidsOf(request.expectedRotation->displays) != plan->expectedDisplayUUIDs()) {
    return refusedWith();
  }
  const std::set<std::string> targets(plan->targetDisplayUUIDs.begin(), plan->targetDisplayUUIDs.end());
  if (change.action == DisplayRotationAction::rotate) {
    return change.displayUUID && targets.contains(*change.displayUUID) ? Rule{} : refusedWith();
  }
  std::set<std::string> turned;
  for (const auto& display : request.expectedRotation->displays) {
    if (display.degrees != 0) turned.insert(display.uuid);
  }
  return turned == targets ? Rule{} : refusedWith();
}

Rule previewRule(const RPCRequest& request, const RemoteNativePermit& permit) {
  const auto& plan = permit.publicationPlan;
  if (!request.settingsChanges || request.settingsChanges->empty() || request.settingsCommitImmediately != true ||
      !request.expectedSettings || !request.token || !plan ||
      (plan->action != "setDisplay" && plan->action != "setTextSize" && plan->action != "setIndividualSize") ||
      !permit.profileGuard) {
    return refusedWith();
  }
  std::set<std::string> screens;
  for (const auto& [screenID, settings] : *request.expectedSettings) screens.insert(screenID);
  if (screens != plan->expectedScreenIDs()) return refusedWith();
  const std::set<std::string> displays = plan->expectedDisplayUUIDs();
  for (const auto& change : *request.settingsChanges) {
    if (!displays.contains(change.displayUUID)) return refusedWith();
    if (change.mirrorSourceUUID && !displays.contains(*change.mirrorSourceUUID)) return refusedWith();
  }
  return {};
}

// The rule of the request's operation; an operation remote work may not use
// is forbidden.
Rule operationRule(const RPCRequest& request, const RemoteNativePermit& permit) {
  const std::string& operation = request.operation;
  if (operation == MacPowerContract::write) return powerRule(request, permit);
  if (operation == HelperOperations::reserveLocal || operation == HelperOperations::checkpoint ||
      operation == HelperOperations::applyLocal) {
    return layoutRule(request, permit);
  }
  if (operation == DisplayRotationContract::write) return rotationRule(request, permit);
  if (operation == HelperOperations::previewDisplaySettings) return previewRule(request, permit);
  return refusedWith();
}

}  // namespace

Expected<void, RemoteError> RemoteHelperAdmission::require(const RemoteHelperOperation& operation,
                                                           const std::string& directory,
                                                           const RemoteConsoleScope& scope, int32_t parentPID,
                                                           bool trusted, bool updateAllowed,
                                                           const std::optional<std::set<std::string>>& displayUUIDs) {
  return require(operation, directory, scope, parentPID, trusted, updateAllowed, displayUUIDs,
                 [](const RemoteNativePermit& permit, const RemoteNativePermit::Check& check) {
                   return permit.require(check);
                 });
}

Expected<void, RemoteError> RemoteHelperAdmission::require(const RemoteHelperOperation& operation,
                                                           const std::string& directory,
                                                           const RemoteConsoleScope& scope, int32_t parentPID,
                                                           bool trusted, bool updateAllowed,
                                                           const std::optional<std::set<std::string>>& displayUUIDs,
                                                           const PermitCheck& permitCheck) {
  if (!trusted) return refusedWith();
  if (operation.request.protocolVersion != 2) return refusedWith(RemoteFailure::protocolError);
  if (auto rule = operationRule(operation.request, operation.permit); !rule) return rule;
  auto digest = RemoteHelperOperation::digest(operation.request);
  if (!digest) return Unexpected{digest.error()};

  RemoteNativePermit::Check check;
  check.directory = directory;
  check.scope = scope;
  check.parentPID = parentPID;
  check.now = platform::unixSeconds(platform::Clock::system());
  check.trusted = true;
  check.requestDigest = *digest;
  check.displayUUIDs = displayUUIDs;
  if (auto permitted = permitCheck(operation.permit, check); !permitted) return permitted;

  if (!updateAllowed) return refusedWith(RemoteFailure::busy);
  return {};
}

}  // namespace tw
