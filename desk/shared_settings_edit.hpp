#pragma once

#include <string>

#include "base/canonical_text.hpp"
#include "base/json_coding.hpp"
#include "contracts/display_settings_change.hpp"
#include "model/display_text_size_preferences.hpp"

namespace tw {

// A change of the display settings every Mac of the desk shares: the text
// size preferences as the author found them and as the author wants them, the
// role changes, and what each display showed when the author decided.
struct SharedSettingsEdit {
  DisplayTextSizePreferences base;
  DisplayTextSizePreferences desired;
  CanonicalTextMap<DisplaySettingsChange> roles;  // by the screen key of the display whose role changes
  CanonicalTextMap<std::string> observations;     // settings observation by screen key
  // Whether the changes planned from this edit include the mode changes the
  // text size preferences call for; carried unchanged.
  bool includeSizeChanges = false;

  // Texts compare under canonical equivalence; the target number exactly.
  friend bool operator==(const SharedSettingsEdit& a, const SharedSettingsEdit& b);

  static SharedSettingsEdit fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
