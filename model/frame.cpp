#include "model/frame.hpp"

#include <algorithm>

namespace tw {

bool Frame::intersects(const Frame& other) const {
  const double overlapX = std::min(maxX(), other.maxX()) - std::max(x, other.x);
  if (!(overlapX > 1.0)) return false;
  const double overlapY = std::min(maxY(), other.maxY()) - std::max(y, other.y);
  return overlapY > 1.0;
}

Frame Frame::fromJson(const json::Json& j) {
  return {json::required<double>(j, "x"), json::required<double>(j, "y"),
          json::required<double>(j, "width"), json::required<double>(j, "height")};
}

json::Json Frame::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "x", x);
  json::put(j, "y", y);
  json::put(j, "width", width);
  json::put(j, "height", height);
  return j;
}

}  // namespace tw
