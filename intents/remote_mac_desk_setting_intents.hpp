#pragma once

#include <vector>

#include "intents/intent_type.hpp"

namespace tw {

// The intents that change one display-related setting of the desk: rotation,
// a shortcut switch, a display name, the arrangement, the physical size step
// and the individual size. Each carries the caller's "Operation ID" and the
// revision (or name) it observed.
std::vector<IntentType> remoteMacDeskSettingIntents();
// Rotation Action and Shortcut Setting.
std::vector<IntentEnumeration> remoteMacDeskSettingEnumerations();

// The arrangement's "positions", the i-th ID paired with the i-th X and Y,
// after the only checks an intent makes itself: one to 32 distinct IDs, as
// many X and Y values, all finite. Any failure is "invalidRequest".
Expected<nlohmann::json, RemoteAutomationIntentClient::Failure> layoutPositions(const nlohmann::json& screenIDs,
                                                                                const nlohmann::json& xs,
                                                                                const nlohmann::json& ys);

}  // namespace tw
