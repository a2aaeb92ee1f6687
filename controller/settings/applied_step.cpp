#include "controller/settings/applied_step.hpp"

namespace tw {

AppliedStep AppliedStep::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "address"), json::required<std::string>(j, "token")};
}

json::Json AppliedStep::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "address", address);
  json::put(j, "token", token);
  return j;
}

}  // namespace tw
