#pragma once

#include <vector>

#include "intents/intent_type.hpp"

namespace tw {

// The intents that change one display or power setting of the paired Mac:
// display mode and role, monitor level, power timer and keep-working. Each
// carries the caller's "Operation ID" and the state it observed; values go
// out as the parameters hold them, for the endpoint to judge.
std::vector<IntentType> remoteMacSettingsIntents();
// Power Source, Power Timer, Display Role and Monitor Control.
std::vector<IntentEnumeration> remoteMacSettingsEnumerations();

}  // namespace tw
