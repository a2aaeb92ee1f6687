#include "model/live_edge_region.hpp"

namespace tw {

LiveEdgeRegion::ID LiveEdgeRegion::ID::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "device"), json::required<std::string>(j, "display")};
}

json::Json LiveEdgeRegion::ID::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "device", device);
  json::put(j, "display", display);
  return j;
}

LiveEdgeRegion LiveEdgeRegion::fromJson(const json::Json& j) {
  return {json::required<ID>(j, "id"), json::required<std::string>(j, "edge"),
          json::required<std::vector<double>>(j, "rect")};
}

json::Json LiveEdgeRegion::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "id", id);
  json::put(j, "edge", edge);
  json::put(j, "rect", rect);
  return j;
}

}  // namespace tw
