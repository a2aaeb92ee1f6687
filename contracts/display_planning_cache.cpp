#include "contracts/display_planning_cache.hpp"

#include "contracts/shared_size_steps.hpp"
#include "contracts/text_size_planner.hpp"

namespace tw {

std::vector<DisplaySharedSizeStep> DisplayPlanningCache::steps(const std::vector<DisplaySettingsInventory>& inventories,
                                                               const DisplayTextSizePreferences& preferences) {
  prepare(inventories, preferences);
  return cachedSteps_;
}

std::vector<DisplayTextSizeMatch> DisplayPlanningCache::plan(const std::vector<DisplaySettingsInventory>& inventories,
                                                             const DisplayTextSizePreferences& preferences) {
  prepare(inventories, preferences);
  return cachedPlan_;
}

void DisplayPlanningCache::prepare(const std::vector<DisplaySettingsInventory>& inventories,
                                   const DisplayTextSizePreferences& preferences) {
  if (inventory_ && *inventory_ == inventories && preferences_ && *preferences_ == preferences) return;
  inventory_ = inventories;
  preferences_ = preferences;
  ++computations_;
  cachedSteps_ = DisplayTextSizePlanner::sharedSteps(inventories, preferences);
  cachedPlan_ = DisplayTextSizePlanner::plan(inventories, preferences, cachedSteps_);
}

}  // namespace tw
