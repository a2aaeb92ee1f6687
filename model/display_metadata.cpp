#include "model/display_metadata.hpp"

namespace tw {

DisplayMetadata DisplayMetadata::fromJson(const json::Json& j) {
  return {json::optional<std::string>(j, "name"), json::optional<std::string>(j, "macName"),
          json::optional<DisplayHardware>(j, "hardware"), json::optional<bool>(j, "primary")};
}

json::Json DisplayMetadata::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "name", name);
  json::put(j, "macName", macName);
  json::put(j, "hardware", hardware);
  json::put(j, "primary", primary);
  return j;
}

}  // namespace tw
