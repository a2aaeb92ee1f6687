#pragma once

#include <string_view>
#include <vector>

#include "intents/intent_type.hpp"
#include "intents/remote_mac_automation_shortcuts.hpp"

namespace tw {

// Every intent type the application offers, with the enumerations their
// parameters take and the app shortcuts: what the platform would list.
struct IntentRegistry {
  std::vector<IntentType> intents;
  std::vector<IntentEnumeration> enumerations;
  std::vector<AppShortcut> shortcuts;

  static IntentRegistry shipped();

  const IntentType* intent(std::string_view type) const;
  const IntentEnumeration* enumeration(std::string_view type) const;
};

}  // namespace tw
