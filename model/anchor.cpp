#include "model/anchor.hpp"

namespace tw {

std::optional<Point> Anchor::point(const Frame& f) const {
  if (edge == "left") return Point{f.x, f.y + offset * f.height};
  if (edge == "right") return Point{f.maxX(), f.y + offset * f.height};
  if (edge == "top") return Point{f.x + offset * f.width, f.y};
  if (edge == "bottom") return Point{f.x + offset * f.width, f.maxY()};
  return std::nullopt;
}

Anchor Anchor::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "edge"), json::required<double>(j, "offset")};
}

json::Json Anchor::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "edge", edge);
  json::put(j, "offset", offset);
  return j;
}

Endpoint Endpoint::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "device"), json::required<std::string>(j, "display"),
          json::required<Anchor>(j, "anchor")};
}

json::Json Endpoint::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "device", device);
  json::put(j, "display", display);
  json::put(j, "anchor", anchor);
  return j;
}

}  // namespace tw
