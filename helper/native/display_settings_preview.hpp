#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/date.hpp"
#include "helper/native/display_settings_captured.hpp"

namespace tw {

// The pending display-settings preview: what the displays showed before, what
// was planned and what took effect, and how far the user's confirmation got.
// It outlives the helper process that started it, in the preview file.
struct DisplaySettingsPreview {
  std::string token;  // the preview request's UUID
  Date expiresAt;     // reverted unless finalized by then
  std::vector<DisplaySettingsCaptured> before;
  std::optional<std::vector<DisplaySettingsCaptured>> applied;   // once the change took effect and was accepted
  std::optional<std::vector<DisplaySettingsCaptured>> intended;  // the planned target
  // Being made permanent (a confirmation started, or committed at once): a
  // revert then commits permanently too.
  std::optional<bool> confirmationStarted;
  std::optional<bool> confirmed;  // the permanent state is in effect and verified

  friend bool operator==(const DisplaySettingsPreview&, const DisplaySettingsPreview&) = default;

  static DisplaySettingsPreview fromJson(const json::Json& j, DateForm form);
  json::Json toJson(DateForm form) const;
};

}  // namespace tw
