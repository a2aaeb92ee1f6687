#include "connection_menu/display_connection_intent.hpp"

#include <map>
#include <string>

namespace tw::DisplayConnectionIntent {

std::vector<DisplayConnectionEntry> eligible(const std::vector<DisplayConnectionEntry>& entries) {
  std::map<std::string, int> counts;
  for (const auto& entry : entries) ++counts[entry.key()];
  std::vector<DisplayConnectionEntry> offered = entries;
  for (auto& entry : offered) entry.enabled = entry.enabled && entry.checked && counts[entry.key()] == 1;
  return offered;
}

Expected<bool, DisplayConnectionError> shouldPress(const DisplayConnectionEntry& chosen,
                                                   const std::vector<DisplayConnectionEntry>& live) {
  const std::string key = chosen.key();
  const DisplayConnectionEntry* match = nullptr;
  for (const auto& entry : live) {
    if (entry.key() != key) continue;
    if (match) return Unexpected{DisplayConnectionError::ambiguous};
    match = &entry;
  }
  if (!match) return Unexpected{DisplayConnectionError::changed};
  if (!chosen.checked || !match->checked || !match->enabled) return Unexpected{DisplayConnectionError::changed};
  return *match->checked == *chosen.checked;
}

}  // namespace tw::DisplayConnectionIntent
