// Draft editing of the display settings model: a role for a display, a text
// size on the slider, shared or individual sizing, and the slider's canvas
// presentation. Only `preferences` and `roleDrafts` change; nothing is sent
// and nothing is stored. An edit whose guard fails returns silently.

#include <algorithm>
#include <cmath>

#include "base/rounding.hpp"
#include "contracts/shared_displays.hpp"
#include "contracts/text_size_choices.hpp"
#include "controller/settings/display_settings_model.hpp"

namespace tw {

namespace {

// The position `value` rounds to, within `count` positions.
size_t clampedPosition(double value, size_t count) {
  return static_cast<size_t>(std::clamp(roundHalfAwayFromZero(value), 0.0, static_cast<double>(count - 1)));
}

}  // namespace

bool DisplaySettingsModel::sameMac(const DisplaySettingsInventory& a, const DisplaySettingsInventory& b) const {
  const auto routeA = routes.find(a.screenID);
  const auto routeB = routes.find(b.screenID);
  const std::optional<std::string> left = routeA == routes.end() ? std::nullopt : std::optional(routeA->second);
  const std::optional<std::string> right = routeB == routes.end() ? std::nullopt : std::optional(routeB->second);
  return left == right;
}

void DisplaySettingsModel::selectRole(const std::string& role, const std::optional<std::string>& screenID) {
  if (!canChange()) return;
  const auto chosen = display(screenID);
  if (!chosen) return;
  DisplaySettingsChange drafted{.displayUUID = chosen->displayUUID};
  RoleDrafts drafts = roleDrafts_;
  if (role == "main") {
    drafted.role = "main";
    // A Mac has at most one drafted main display.
    for (const auto& other : inventories_) {
      const auto draft = drafts.find(other.screenID);
      if (draft != drafts.end() && draft->second.role == "main" && sameMac(*chosen, other)) drafts.erase(draft);
    }
  } else if (role == "extend" || role == "extended") {
    drafted.role = "extended";
  } else if (role.starts_with("mirror:")) {
    const std::string source = role.substr(7);
    const auto found = std::find_if(inventories_.begin(), inventories_.end(), [&](const DisplaySettingsInventory& s) {
      return s.displayUUID == source && s.screenID != chosen->screenID && sameMac(*chosen, s) &&
             !s.mirrorsDisplayUUID;
    });
    if (found == inventories_.end()) return;
    drafted.role = "mirror";
    drafted.mirrorSourceUUID = source;
  } else {
    return;
  }
  drafts[chosen->screenID] = std::move(drafted);
  setRoleDrafts(std::move(drafts));
  setError(std::nullopt);
}

void DisplaySettingsModel::setSlider(double value, const std::optional<std::string>& screenID,
                                     const ControlContext& context) {
  if (!canChange(context) || !std::isfinite(value)) return;
  const auto chosen = display(screenID);
  if (!chosen) return;
  auto edited = preferences_;
  if (isIndividual(*chosen)) {
    const auto list = choices(*chosen);
    if (list.empty()) return;
    edited.individualModeKeys[key(*chosen)] = list[clampedPosition(value, list.size())].stableKey();
  } else {
    const auto targets = sharedSliderTargets();
    if (targets.empty()) return;
    edited.targetMMPerPoint = targets[clampedPosition(value, targets.size())];
  }
  setPreferences(std::move(edited));
  setError(std::nullopt);
  setNotice(std::nullopt);
}

void DisplaySettingsModel::setIndividual(bool on, const std::optional<std::string>& screenID,
                                         const ControlContext& context) {
  if (!canChange(context)) return;
  const auto chosen = display(screenID);
  if (!chosen) return;
  const std::string preferenceKey = key(*chosen);
  auto edited = preferences_;
  if (on) {
    auto mode = chosen->currentMode();
    if (!mode) mode = chosenMode(*chosen);
    edited.individualDisplayIDs.insert(preferenceKey);
    if (mode) {
      edited.individualModeKeys[preferenceKey] = mode->stableKey();
    } else {
      edited.individualModeKeys.erase(preferenceKey);
    }
  } else {
    // The mode key stays, for when the display is sized on its own again.
    edited.individualDisplayIDs.erase(preferenceKey);
  }
  setPreferences(std::move(edited));
  setError(std::nullopt);
}

void DisplaySettingsModel::beginSliderPresentation(const std::optional<std::string>& screenID) {
  if (!canChange()) return;
  const auto chosen = display(screenID);
  if (!chosen) return;
  DisplaySettingsOwner* owner = binding();
  if (!owner) return;
  SliderStop base;
  for (const auto& match : matches()) {
    if (!match.mode) continue;
    const auto shown = std::find_if(inventories_.begin(), inventories_.end(),
                                    [&](const DisplaySettingsInventory& d) { return d.screenID == match.screenID; });
    if (shown == inventories_.end() || DisplayTextSizePlanner::isMirrored(*shown, inventories_)) continue;
    base[match.screenID] = *match.mode;
  }
  std::vector<SliderStop> stops;
  if (isIndividual(*chosen)) {
    for (const auto& choice : choices(*chosen)) {
      auto stop = base;
      stop[chosen->screenID] = choice;
      stops.push_back(std::move(stop));
    }
  } else if (sharedInventoryComplete) {
    for (const auto& step : planning_.steps(inventories_, preferences_)) {
      auto stop = base;
      for (const auto& [id, mode] : step.modesByScreenID) stop[id] = mode;
      stops.push_back(std::move(stop));
    }
  }
  owner->prepareResolutionSlider(stops);
}

void DisplaySettingsModel::resetDraft() {
  if (isBusy_ || previewActive()) return;
  setPreferences(committed);
  setRoleDrafts({});
  setError(std::nullopt);
  setNotice(std::nullopt);
  if (!hasPendingOperation()) {
    if (DisplaySettingsOwner* owner = binding()) owner->clearResolutionPreview();
  }
}

void DisplaySettingsModel::unlock() {
  setBusy(false);
  if (!ownsBusy) return;
  if (DisplaySettingsOwner* owner = binding()) owner->setBusy(false);
  ownsBusy = false;
}

}  // namespace tw
