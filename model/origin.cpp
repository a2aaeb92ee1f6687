#include "model/origin.hpp"

namespace tw {

Origin Origin::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "uuid"), json::required<int32_t>(j, "x"),
          json::required<int32_t>(j, "y")};
}

json::Json Origin::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "uuid", uuid);
  json::put(j, "x", x);
  json::put(j, "y", y);
  return j;
}

}  // namespace tw
