#pragma once

#include <vector>

#include "intents/intent_type.hpp"

namespace tw {

// The eleven intents that read state of the paired Mac: none sends an
// "operationId", so a late or cancelled run is simply "expired" or
// "cancelled" and can be run again.
std::vector<IntentType> remoteMacReadIntents();

}  // namespace tw
