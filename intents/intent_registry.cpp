#include "intents/intent_registry.hpp"

#include <algorithm>

#include "intents/remote_mac_action_intents.hpp"
#include "intents/remote_mac_desk_setting_intents.hpp"
#include "intents/remote_mac_input_intents.hpp"
#include "intents/remote_mac_read_intents.hpp"
#include "intents/remote_mac_settings_intents.hpp"

namespace tw {

IntentRegistry IntentRegistry::shipped() {
  IntentRegistry registry;
  for (auto family : {remoteMacReadIntents(), remoteMacActionIntents(), remoteMacSettingsIntents(),
                      remoteMacDeskSettingIntents(), remoteMacInputIntents()}) {
    for (auto& intent : family) registry.intents.push_back(std::move(intent));
  }
  for (auto family :
       {remoteMacSettingsEnumerations(), remoteMacDeskSettingEnumerations(), remoteMacInputEnumerations()}) {
    for (auto& enumeration : family) registry.enumerations.push_back(std::move(enumeration));
  }
  registry.shortcuts = RemoteMacAutomationShortcuts::appShortcuts();
  return registry;
}

const IntentType* IntentRegistry::intent(std::string_view type) const {
  const auto found = std::find_if(intents.begin(), intents.end(), [&](const auto& i) { return i.type == type; });
  return found == intents.end() ? nullptr : &*found;
}

const IntentEnumeration* IntentRegistry::enumeration(std::string_view type) const {
  const auto found =
      std::find_if(enumerations.begin(), enumerations.end(), [&](const auto& e) { return e.type == type; });
  return found == enumerations.end() ? nullptr : &*found;
}

}  // namespace tw
