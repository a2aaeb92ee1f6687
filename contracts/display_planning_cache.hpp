#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "contracts/display_settings_inventory.hpp"
#include "contracts/display_shared_size_step.hpp"
#include "contracts/display_text_size_match.hpp"
#include "model/display_text_size_preferences.hpp"

namespace tw {

// The last shared size steps and plan, so that reading them again for an
// unchanged desk costs one comparison of the inputs instead of a planning
// run. One owner, one thread; it keeps one key and only grows `computations`.
class DisplayPlanningCache {
 public:
  std::vector<DisplaySharedSizeStep> steps(const std::vector<DisplaySettingsInventory>& inventories,
                                           const DisplayTextSizePreferences& preferences);
  std::vector<DisplayTextSizeMatch> plan(const std::vector<DisplaySettingsInventory>& inventories,
                                         const DisplayTextSizePreferences& preferences);

  // How many planning runs it has made.
  int64_t computations() const { return computations_; }

 private:
  void prepare(const std::vector<DisplaySettingsInventory>& inventories, const DisplayTextSizePreferences& preferences);

  std::optional<std::vector<DisplaySettingsInventory>> inventory_;
  std::optional<DisplayTextSizePreferences> preferences_;
  std::vector<DisplaySharedSizeStep> cachedSteps_;
  std::vector<DisplayTextSizeMatch> cachedPlan_;
  int64_t computations_ = 0;
};

}  // namespace tw
