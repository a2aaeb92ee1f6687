#include "controller/settings/display_settings_records.hpp"

namespace tw {

PendingShared PendingShared::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "address"), json::required<DeskEdit>(j, "edit")};
}

json::Json PendingShared::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "address", address);
  json::put(j, "edit", edit);
  return j;
}

}  // namespace tw
