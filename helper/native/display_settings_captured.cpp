#include "helper/native/display_settings_captured.hpp"

namespace tw {

DisplaySettingsCaptured DisplaySettingsCaptured::fromJson(const json::Json& j) {
  DisplaySettingsCaptured captured;
  captured.displayUUID = json::required<std::string>(j, "displayUUID");
  captured.mode = json::required<DisplayModeOption>(j, "mode");
  captured.x = json::required<int32_t>(j, "x");
  captured.y = json::required<int32_t>(j, "y");
  captured.isMain = json::required<bool>(j, "isMain");
  captured.mirrorsDisplayUUID = json::optional<std::string>(j, "mirrorsDisplayUUID");
  return captured;
}

json::Json DisplaySettingsCaptured::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "displayUUID", displayUUID);
  json::put(j, "mode", mode);
  json::put(j, "x", x);
  json::put(j, "y", y);
  json::put(j, "isMain", isMain);
  json::put(j, "mirrorsDisplayUUID", mirrorsDisplayUUID);
  return j;
}

}  // namespace tw
