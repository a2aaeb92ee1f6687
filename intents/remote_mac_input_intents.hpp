#pragma once

#include <string>
#include <vector>

#include "intents/intent_type.hpp"

namespace tw {

// The intents that lend the paired Mac's input and screen: pointer moves,
// clicks, scrolls, keys and text through the common perform flow, each with
// the caller's "Operation ID", and the capture of one display as a JPEG file.
std::vector<IntentType> remoteMacInputIntents();
// Mouse Button.
std::vector<IntentEnumeration> remoteMacInputEnumerations();

// The key intent's modifiers: the text split at every comma, empty pieces
// kept and nothing trimmed; the empty text gives none.
std::vector<std::string> modifierList(const std::string& text);

}  // namespace tw
