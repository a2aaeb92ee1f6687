// The text-size result and the preferences it is planned under.

#include <cmath>

#include "contracts/display_planning_cache.hpp"
#include "contracts/shared_displays.hpp"
#include "contracts/text_size_choices.hpp"
#include "contracts/text_size_planner.hpp"
#include "controller/model/quorvane_model.hpp"
#include "remote_modes/remote_mac_settings.hpp"

namespace tw {
namespace {

// The index in `choices` of the mode the plan gives `display`; 0 without one.
int64_t plannedIndex(const DisplaySettingsInventory& display, const std::vector<DisplayModeOption>& choices,
                     const std::vector<DisplayTextSizeMatch>& plan) {
  for (const auto& match : plan) {
    if (match.screenID != display.screenID) continue;
    if (!match.mode) return 0;
    const std::string key = match.mode->stableKey();
    for (size_t i = 0; i < choices.size(); ++i) {
      if (choices[i].stableKey() == key) return static_cast<int64_t>(i);
    }
    return 0;
  }
  return 0;
}

}  // namespace

RemoteMacSettings::Inventories RemoteMacSettings::withoutVirtual(const Inventories& list) {
  Inventories kept;
  for (const auto& display : list) {
    if (!display.isVirtual.value_or(false)) kept.push_back(display);
  }
  return kept;
}

int64_t RemoteMacSettings::nearestStep(const std::vector<double>& steps, std::optional<double> target) {
  if (steps.size() < 2) return 0;
  const double wanted = target.value_or(0);
  size_t best = 0;
  for (size_t i = 1; i < steps.size(); ++i) {
    // Only a strictly nearer step replaces the best: a tie keeps the earlier.
    if (std::fabs(steps[i] - wanted) < std::fabs(steps[best] - wanted)) best = i;
  }
  return static_cast<int64_t>(best);
}

Expected<RemoteMacSettings::Result, RemoteError> RemoteMacSettings::textSizeResult(
    const Inventories& values, const DisplayTextSizePreferences& preferences, const std::vector<double>& commonSteps,
    const std::vector<DisplayTextSizeMatch>& plan) {
  auto displays = RemoteJSON::Value::array();
  for (const auto& display : values) {
    const std::string key = DisplayTextSizePlanner::preferenceKey(display, values);
    const bool individual = preferences.individualDisplayIDs.contains(key);
    const auto choices = DisplayTextSizePlanner::choices(display);
    auto steps = RemoteJSON::Value::array();
    for (const auto& choice : choices) steps.push_back(choice.stableKey());
    const int64_t selected =
        individual ? plannedIndex(display, choices, plan) : nearestStep(commonSteps, preferences.targetMMPerPoint);
    displays.push_back({{"screenID", display.screenID},
                        {"displayUUID", display.displayUUID},
                        {"individual", individual},
                        {"selectedIndex", selected},
                        {"steps", std::move(steps)}});
  }
  auto common = RemoteJSON::Value::array();
  for (const double step : commonSteps) common.push_back(step);
  auto text = revision(RemoteJSON::Value::object({{"commonSteps", common}, {"displays", displays}}));
  if (!text) return Unexpected{text.error()};
  return Result{{"revision", std::move(*text)}, {"commonSteps", std::move(common)}, {"displays", std::move(displays)}};
}

Expected<RemoteMacSettings::Result, RemoteError> RemoteMacSettings::sizing(
    QuorvaneModel& owner, const Inventories& given, const std::optional<DisplayTextSizePreferences>& fixedPolicy) {
  const Inventories values = withoutVirtual(given);
  DisplayTextSizePreferences preferences;
  if (fixedPolicy) {
    preferences = *fixedPolicy;
  } else {
    auto saved = savedPreferences(owner, values);
    if (!saved) return Unexpected{saved.error()};
    preferences = std::move(*saved);
  }
  DisplayPlanningCache planning;
  std::vector<double> commonSteps;
  for (const auto& step : planning.steps(values, preferences)) commonSteps.push_back(step.targetMMPerPoint);
  return textSizeResult(values, preferences, commonSteps, planning.plan(values, preferences));
}

Expected<DisplayTextSizePreferences, RemoteError> RemoteMacSettings::policy(const ProjectionBinding& binding,
                                                                            const Inventories& values) {
  if (binding.profile && binding.profile->textSizePreferences) return *binding.profile->textSizePreferences;
  if (binding.legacy) {
    auto decoded = json::decode<DisplayTextSizePreferences>(*binding.legacy);
    if (!decoded) return Unexpected{RemoteError(RemoteError::Decoding{decoded.error()})};
    return std::move(*decoded);
  }
  DisplayTextSizePreferences preferences;
  preferences.targetMMPerPoint = DisplayTextSizePlanner::defaultTarget(values);
  return preferences;
}

Expected<DisplayTextSizePreferences, RemoteError> RemoteMacSettings::savedPreferences(QuorvaneModel& owner,
                                                                                      const Inventories& values) {
  auto binding = observe(owner, "textSize");
  if (!binding) return Unexpected{binding.error()};
  return policy(*binding, values);
}

}  // namespace tw
