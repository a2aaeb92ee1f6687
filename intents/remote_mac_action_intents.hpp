#pragma once

#include <vector>

#include "intents/intent_type.hpp"

namespace tw {

// The four intents that change the paired Mac as a whole. Each run makes its
// own operation identifier, so a late or cancelled run is "indeterminate":
// the change may have been made.
std::vector<IntentType> remoteMacActionIntents();

}  // namespace tw
