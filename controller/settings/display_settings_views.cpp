// The read-only views of the display settings model: whether settings are in
// flux, what the user drafted, which display the panel shows and where the
// text-size slider stands. None changes state or sends a request; the plan
// and the shared steps come from the planning memo, so the panel's redraws
// do not replan.

#include <algorithm>
#include <cmath>

#include "contracts/physical_scale.hpp"
#include "contracts/shared_displays.hpp"
#include "contracts/text_size_choices.hpp"
#include "contracts/text_size_planner.hpp"
#include "controller/settings/display_settings_model.hpp"

namespace tw {

namespace {

constexpr const char* incompleteInventoryReason = "디스플레이 정보를 다시 확인해 주세요.";

// The position of the candidate nearest to `target`; the earliest of equally
// near ones, 0 for none.
template <class List, class Distance>
size_t nearestPosition(const List& candidates, Distance distance) {
  size_t best = 0;
  double bestDistance = INFINITY;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const double d = distance(candidates[i]);
    if (d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

const DisplaySettingsInventory* findScreen(const std::vector<DisplaySettingsInventory>& list,
                                           const std::string& screenID) {
  const auto found = std::find_if(list.begin(), list.end(),
                                  [&](const DisplaySettingsInventory& display) { return display.screenID == screenID; });
  return found == list.end() ? nullptr : &*found;
}

}  // namespace

// ---- Flags ----

bool DisplaySettingsModel::previewActive() const { return previewDeadline_.has_value() || !previewSteps.empty(); }

bool DisplaySettingsModel::hasMirroring() const {
  return std::any_of(inventories_.begin(), inventories_.end(),
                     [](const DisplaySettingsInventory& display) { return display.mirrorsDisplayUUID.has_value(); });
}

bool DisplaySettingsModel::blocksLayout() const { return isBusy_ || previewActive() || hasMirroring(); }

bool DisplaySettingsModel::hasPendingOperation() const {
  return submittingShared || pendingShared.has_value() || executingSharedID.has_value();
}

bool DisplaySettingsModel::canChange(const ControlContext& context) const {
  if (const DisplaySettingsOwner* owner = binding()) {
    const auto transaction = owner->remoteTransactionID();
    if (transaction && !RemoteControlTaskScope::matches(context, transaction)) return false;
  }
  if (isBusy_ || previewActive()) return false;
  if (const DisplaySettingsOwner* owner = binding(); owner && owner->editingLocked(context)) return false;
  if (executingSharedID) return true;
  if (submittingShared) return false;
  return !pendingShared.has_value();
}

bool DisplaySettingsModel::hasUserDraft() const { return !(preferences_ == committed) || !roleDrafts_.empty(); }

bool DisplaySettingsModel::hasDraft() const { return hasUserDraft() || !changesByAddress(true).empty(); }

// ---- Display lists and lookups ----

const DisplaySettingsModel::Inventories& DisplaySettingsModel::currentInventories() const {
  return observedInventories_.empty() ? inventories_ : observedInventories_;
}

std::optional<DisplaySettingsInventory> DisplaySettingsModel::display(const std::optional<std::string>& screenID) const {
  if (screenID) {
    if (const auto* found = findScreen(inventories_, *screenID)) return *found;
    return std::nullopt;
  }
  const auto first = [&](auto&& rule) -> const DisplaySettingsInventory* {
    const auto found = std::find_if(inventories_.begin(), inventories_.end(), rule);
    return found == inventories_.end() ? nullptr : &*found;
  };
  const DisplaySettingsInventory* chosen = nullptr;
  if (const DisplaySettingsOwner* owner = binding()) {
    if (const auto selection = owner->selection()) chosen = findScreen(inventories_, *selection);
  }
  if (!chosen) chosen = first([&](const DisplaySettingsInventory& d) { return isLocal(d) && d.isMain; });
  if (!chosen) chosen = first([&](const DisplaySettingsInventory& d) { return isLocal(d); });
  if (!chosen) chosen = first([](const DisplaySettingsInventory& d) { return d.isMain; });
  if (!chosen && !inventories_.empty()) chosen = &inventories_.front();
  if (!chosen) return std::nullopt;
  return *chosen;
}

bool DisplaySettingsModel::isLocal(const DisplaySettingsInventory& display) const {
  const auto route = routes.find(display.screenID);
  return route != routes.end() && route->second.empty();
}

bool DisplaySettingsModel::sameHost(const DisplaySettingsInventory& a, const DisplaySettingsInventory& b) const {
  const auto routeA = routes.find(a.screenID);
  const auto routeB = routes.find(b.screenID);
  const bool hasA = routeA != routes.end();
  const bool hasB = routeB != routes.end();
  if (!hasA && !hasB) return true;
  return hasA && hasB && routeA->second == routeB->second;
}

std::string DisplaySettingsModel::key(const DisplaySettingsInventory& display) const {
  return DisplayTextSizePlanner::preferenceKey(display, inventories_);
}

bool DisplaySettingsModel::isIndividual(const DisplaySettingsInventory& display) const {
  return preferences_.individualDisplayIDs.contains(key(display));
}

std::vector<DisplayModeOption> DisplaySettingsModel::choices(const DisplaySettingsInventory& display) const {
  return DisplayTextSizePlanner::choices(display);
}

// ---- Plan and slider ----

std::vector<DisplayTextSizeMatch> DisplaySettingsModel::matches() const {
  auto planned = planning_.plan(inventories_, preferences_);
  if (sharedInventoryComplete) return planned;
  // With a display unanswered the shared plan cannot be trusted: every
  // shared display reads as unavailable at its current size.
  for (auto& match : planned) {
    const auto* display = findScreen(inventories_, match.screenID);
    if (!display || isIndividual(*display) || DisplayTextSizePlanner::isMirrored(*display, inventories_)) continue;
    const auto current = display->currentMode();
    DisplayTextSizeMatch unavailable;
    unavailable.screenID = match.screenID;
    unavailable.preferenceKey = match.preferenceKey;
    unavailable.mode = match.mode;
    unavailable.targetMMPerPoint = match.targetMMPerPoint;
    unavailable.actualMMPerPoint =
        current ? DisplayTextSizePlanner::millimetersPerPoint(*current, display->hardware) : std::nullopt;
    unavailable.status = DisplayTextSizeMatchStatus::unavailable;
    unavailable.reason = incompleteInventoryReason;
    match = std::move(unavailable);
  }
  return planned;
}

std::optional<DisplayModeOption> DisplaySettingsModel::chosenMode(const DisplaySettingsInventory& display) const {
  for (const auto& match : matches()) {
    if (match.screenID == display.screenID) return match.mode;
  }
  return std::nullopt;
}

std::vector<DisplaySharedSizeStep> DisplaySettingsModel::sharedSteps() const {
  if (!sharedInventoryComplete) return {};
  return planning_.steps(inventories_, preferences_);
}

std::vector<double> DisplaySettingsModel::sharedSliderTargets() const {
  std::vector<double> targets;
  for (const auto& step : sharedSteps()) targets.push_back(step.targetMMPerPoint);
  return targets;
}

double DisplaySettingsModel::sliderMaximum(const DisplaySettingsInventory& display) const {
  const size_t positions = isIndividual(display) ? choices(display).size() : sharedSliderTargets().size();
  return positions == 0 ? 0 : static_cast<double>(positions - 1);
}

double DisplaySettingsModel::selectedIndex(const DisplaySettingsInventory& display) const {
  if (isIndividual(display)) {
    const auto chosen = chosenMode(display);
    if (!chosen) return 0;
    const auto list = choices(display);
    const std::string wanted = chosen->stableKey();
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i].stableKey() == wanted) return static_cast<double>(i);
    }
    return static_cast<double>(nearestPosition(list, [&](const DisplayModeOption& choice) {
      return std::abs(static_cast<double>(choice.height - chosen->height));
    }));
  }
  const auto targets = sharedSliderTargets();
  if (targets.size() < 2) return 0;
  const double target = preferences_.targetMMPerPoint ? *preferences_.targetMMPerPoint
                                                      : DisplayTextSizePlanner::defaultTarget(inventories_).value_or(0);
  return static_cast<double>(nearestPosition(targets, [&](double candidate) { return std::abs(candidate - target); }));
}

bool DisplaySettingsModel::canAdjustSlider(const DisplaySettingsInventory& display) const {
  if (DisplayTextSizePlanner::isMirrored(display, inventories_)) return false;
  if (isIndividual(display)) {
    const auto list = choices(display);
    if (list.size() > 1) return true;
    if (list.empty()) return false;
    const auto current = display.currentMode();
    return !current || list.front().stableKey() != current->stableKey();
  }
  const auto steps = sharedSteps();
  if (steps.empty()) return false;
  if (steps.size() > 1) return true;
  for (const auto& candidate : inventories_) {
    const auto mode = steps.front().modesByScreenID.find(candidate.screenID);
    if (mode == steps.front().modesByScreenID.end()) continue;
    const auto current = candidate.currentModeID();
    if (!current || *current != mode->second.id) return true;
  }
  return false;
}

}  // namespace tw
