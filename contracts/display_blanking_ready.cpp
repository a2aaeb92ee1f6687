#include "contracts/display_blanking_ready.hpp"

namespace tw {

DisplayBlankingReady DisplayBlankingReady::fromJson(const json::Json& j) {
  return {json::required<bool>(j, "ok"), json::optional<std::string>(j, "error"),
          json::optional<std::vector<DisplayBlankingLease>>(j, "leases")};
}

json::Json DisplayBlankingReady::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "ok", ok);
  json::put(j, "error", error);
  json::put(j, "leases", leases);
  return j;
}

}  // namespace tw
