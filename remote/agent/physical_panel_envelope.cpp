#include "remote/agent/physical_panel_envelope.hpp"

namespace tw::RemotePhysicalPanelProvider {

Envelope Envelope::fromJson(const json::Json& j) {
  return {json::required<int32_t>(j, "parentPID"), json::required<PhysicalPanelRequest>(j, "request")};
}

json::Json Envelope::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "parentPID", parentPID);
  json::put(j, "request", request);
  return j;
}

WatchMessage WatchMessage::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "operation"), json::optional<PhysicalPanelChoice>(j, "panel")};
}

json::Json WatchMessage::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "operation", operation);
  json::put(j, "panel", panel);
  return j;
}

}  // namespace tw::RemotePhysicalPanelProvider
