#include "helper/native/display_settings_preview.hpp"

namespace tw {

DisplaySettingsPreview DisplaySettingsPreview::fromJson(const json::Json& j, DateForm form) {
  DisplaySettingsPreview preview;
  preview.token = json::required<std::string>(j, "token");
  preview.expiresAt = json::required<Date>(j, "expiresAt", form);
  preview.before = json::required<std::vector<DisplaySettingsCaptured>>(j, "before");
  preview.applied = json::optional<std::vector<DisplaySettingsCaptured>>(j, "applied");
  preview.intended = json::optional<std::vector<DisplaySettingsCaptured>>(j, "intended");
  preview.confirmationStarted = json::optional<bool>(j, "confirmationStarted");
  preview.confirmed = json::optional<bool>(j, "confirmed");
  return preview;
}

json::Json DisplaySettingsPreview::toJson(DateForm form) const {
  json::Json j = json::Json::object();
  json::put(j, "token", token);
  json::put(j, "expiresAt", expiresAt, form);
  json::put(j, "before", before);
  json::put(j, "applied", applied);
  json::put(j, "intended", intended);
  json::put(j, "confirmationStarted", confirmationStarted);
  json::put(j, "confirmed", confirmed);
  return j;
}

}  // namespace tw
