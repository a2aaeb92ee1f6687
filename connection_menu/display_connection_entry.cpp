#include "connection_menu/display_connection_entry.hpp"

#include "base/json_coding.hpp"

namespace tw {

DisplayConnectionEntry DisplayConnectionEntry::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "section"), json::required<std::string>(j, "title"),
          json::optional<bool>(j, "checked"), json::required<bool>(j, "enabled")};
}

json::Json DisplayConnectionEntry::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "section", section);
  json::put(j, "title", title);
  json::put(j, "checked", checked);
  json::put(j, "enabled", enabled);
  return j;
}

}  // namespace tw
