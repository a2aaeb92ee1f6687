#include "model/native_projection.hpp"

namespace tw {

NativeProjection NativeProjection::fromJson(const json::Json& j) {
  NativeProjection p;
  p.state = json::required<std::string>(j, "state");
  p.anchorPhysicalID = json::optional<std::string>(j, "anchorPhysicalID");
  p.screens = json::required<std::map<std::string, Screen>>(j, "screens");
  return p;
}

json::Json NativeProjection::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "state", state);
  json::put(j, "anchorPhysicalID", anchorPhysicalID);
  json::put(j, "screens", screens);
  return j;
}

}  // namespace tw
