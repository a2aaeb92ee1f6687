// Planning of a layout apply: the deferred edits are checked against what
// was observed, the target becomes native origins per Mac and links between
// Macs, and each Mac's part is validated against its displays as they are.
// Nothing here suspends or asks a Mac anything.

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "controller/apply/layout_apply_phases.hpp"
#include "desk/layout_memory.hpp"
#include "geometry/component_joining.hpp"
#include "geometry/layout_memory_matches.hpp"
#include "geometry/native_geometry.hpp"
#include "geometry/planner.hpp"
#include "observation/display_connection_observation.hpp"
#include "observation/world_layout.hpp"

namespace tw::LayoutApplyPhases {
namespace {

constexpr const char* kDeferredEditsChanged =
    "편집한 화면의 연결이 변경되었습니다. 최신 배치를 확인한 뒤 다시 적용해 주세요.";
constexpr const char* kPlannedOverlap = "화면이 겹칩니다. 겹침을 해소한 뒤 적용해 주세요.";
constexpr const char* kPlannedMacChanged = "디스플레이 연결이 변경되어 잠시 후 다시 적용합니다.";
constexpr const char* kNoReferenceMac = "배치를 적용할 Mac을 확인할 수 없습니다.";
constexpr double kMatchTolerance = 2.0;

Unexpected<ModelError> planningFailure(std::string message) {
  return Unexpected{ModelError(QuorvaneError(std::move(message)))};
}

std::vector<Screen> identifiedAll(const DisplayIdentityCatalog& identities, const std::vector<Screen>& list) {
  std::vector<Screen> out;
  out.reserve(list.size());
  for (const auto& screen : list) out.push_back(identities.identifying(screen));
  return out;
}

// Deferred edits are saved, not applied: they must still be of displays that
// are away, and together with the requested screens name each display once.
bool deferredEditsHold(const DisplayIdentityCatalog& identities, const std::vector<Screen>& deferred,
                       const std::vector<Screen>& requested, const std::vector<Screen>& observed) {
  for (const auto& edit : deferred) {
    if (edit.isConnected()) return false;
    for (const auto& screen : observed) {
      if (screen.id() == edit.id() || identities.physicalID(screen) == edit.physicalID) return false;
    }
  }
  std::set<std::string> keys;
  std::set<std::string> physicalIDs;
  for (const auto* list : {&requested, &deferred}) {
    for (const auto& screen : *list) {
      if (!keys.insert(screen.id()).second) return false;
      if (!screen.physicalID.empty() && !physicalIDs.insert(screen.physicalID).second) return false;
    }
  }
  return true;
}

// The canvas the user saved, cut to the displays that are here or that the
// user placed while away, joined into contact unless kept exactly.
Expected<std::vector<Screen>, ModelError> rememberedArrangement(const QuorvaneModel& model,
                                                                 const LayoutApplyTransaction& transaction,
                                                                 const std::vector<Screen>& available,
                                                                 const std::string& anchorDevice) {
  const auto& request = transaction.request;
  std::set<std::string> awayRequested;
  for (const auto& screen : request.screens) {
    if (!screen.isConnected()) awayRequested.insert(model.identities.physicalID(screen));
  }
  auto canvas = LayoutMemory::canvas(available, request.screens, transaction.profile, DisplayIdentityCatalog());
  std::erase_if(canvas, [&](const Screen& screen) {
    return !screen.isConnected() && !awayRequested.contains(model.identities.physicalID(screen));
  });
  if (request.preserveExactTarget) return canvas;
  auto joined = ApplyLayout::connected(std::move(canvas), anchorDevice, false);
  if (!joined) return planningFailure(joined.error().message());
  return std::move(*joined);
}

bool planOverlaps(const std::vector<Screen>& planned, bool remember) {
  for (size_t i = 0; i < planned.size(); ++i) {
    for (size_t j = i + 1; j < planned.size(); ++j) {
      const bool tested = remember || (planned[i].isConnected() && planned[j].isConnected());
      if (tested && planned[i].frame.intersects(planned[j].frame)) return true;
    }
  }
  return false;
}

// Each planned Mac must still have exactly the planned displays, in an
// arrangement its system can hold.
Expected<void, ModelError> validatePlannedMacs(const QuorvaneModel& model, const LayoutPlan& plan) {
  for (const auto& [device, origins] : plan.origins) {
    const auto snapshot = model.snapshots.find(device);
    if (snapshot == model.snapshots.end()) return planningFailure(kPlannedMacChanged);
    std::set<std::string> live;
    for (const auto& screen : snapshot->second.localScreens) live.insert(screen.uuid);
    std::set<std::string> planned;
    for (const auto& origin : origins) planned.insert(origin.uuid);
    if (live != planned) return planningFailure(kPlannedMacChanged);
    if (auto valid = NativeGeometry::validate(origins, snapshot->second.localScreens); !valid) {
      return Unexpected{ModelError(std::move(valid.error()))};
    }
  }
  return {};
}

}  // namespace

bool positionedDevicesKept(const std::set<std::string>& positioned, const std::vector<Screen>& kept) {
  return std::all_of(positioned.begin(), positioned.end(), [&](const std::string& device) {
    return std::any_of(kept.begin(), kept.end(), [&](const Screen& screen) { return screen.device == device; });
  });
}

Expected<PlanningOutcome, ModelError> plan(QuorvaneModel& model, LayoutApplyTransaction& transaction) {
  const auto& request = transaction.request;
  const auto& state = *transaction.reread;

  const auto deferred = identifiedAll(model.identities, request.deferredEdits);
  if (!deferred.empty() && !request.remember) return planningFailure(kDeferredEditsChanged);
  if (!deferredEditsHold(model.identities, deferred, identifiedAll(model.identities, request.screens),
                         transaction.observed)) {
    return planningFailure(kDeferredEditsChanged);
  }

  const auto world = WorldLayout::observe(state.local, state.all, model.identities);
  if (request.remember) {
    transaction.ignoredDevices = DisplayConnectionObservation::detachedAwakeOwners(world, state.local, state.all);
  }
  transaction.keptObserved.clear();
  for (const auto& screen : transaction.observed) {
    if (!transaction.ignoredDevices.contains(screen.device)) transaction.keptObserved.push_back(screen);
  }
  auto available = LayoutMemory::restoredAvailable(transaction.keptObserved, transaction.profile);
  if (!available) return Unexpected{ModelError(std::move(available.error()))};
  if (!request.remember) {
    transaction.planned = std::move(*available);
  } else {
    auto arranged = rememberedArrangement(model, transaction, *available, state.local.deviceID);
    if (!arranged) return Unexpected{std::move(arranged.error())};
    transaction.planned = std::move(*arranged);
  }

  transaction.profileScreens = transaction.planned;
  transaction.profileScreens.insert(transaction.profileScreens.end(), deferred.begin(), deferred.end());
  transaction.connectedPlanned.clear();
  std::copy_if(transaction.planned.begin(), transaction.planned.end(), std::back_inserter(transaction.connectedPlanned),
               [](const Screen& screen) { return screen.isConnected(); });
  if (planOverlaps(transaction.planned, request.remember)) return planningFailure(kPlannedOverlap);

  auto planned = Planner::plan(transaction.connectedPlanned);
  if (!planned) return planningFailure(planned.error().message());
  transaction.plan = std::move(*planned);
  transaction.trace.planned(transaction.connectedPlanned);
  if (auto valid = validatePlannedMacs(model, transaction.plan); !valid) return Unexpected{std::move(valid.error())};
  if (auto saved = validateSavedTarget(model, transaction); !saved) return Unexpected{std::move(saved.error())};

  // Macs that are awake but were not placed may be left out of the
  // comparison only while everything placed is accounted for.
  const bool comparable = model.observedConnected || (!transaction.ignoredDevices.empty() &&
                                                      positionedDevicesKept(world.positionedDevices,
                                                                            transaction.keptObserved));
  if (comparable && LayoutMemory::matches(transaction.keptObserved, transaction.connectedPlanned, kMatchTolerance)) {
    return PlanningOutcome::alreadyMatching;
  }

  transaction.referenceDevice = WorldLayout::referenceDevice(state.local, state.all);
  const auto address = model.addresses.find(transaction.referenceDevice);
  const auto snapshot = model.snapshots.find(transaction.referenceDevice);
  if (address == model.addresses.end() || snapshot == model.snapshots.end()) return planningFailure(kNoReferenceMac);
  transaction.referenceAddress = address->second;
  transaction.referenceSnapshot = snapshot->second;
  transaction.linksNeeded = !transaction.plan.links.empty() || !transaction.referenceSnapshot.links.empty();
  return PlanningOutcome::needsSteps;
}

}  // namespace tw::LayoutApplyPhases
