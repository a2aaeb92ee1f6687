#include "contracts/display_origin.hpp"

namespace tw {

DisplayOrigin DisplayOrigin::fromJson(const json::Json& j) {
  return {json::required<int64_t>(j, "x"), json::required<int64_t>(j, "y")};
}

json::Json DisplayOrigin::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "x", x);
  json::put(j, "y", y);
  return j;
}

}  // namespace tw
