#include "helper/core/runtime_connection_cache.hpp"

#include "observation/log_query_window.hpp"

namespace tw {

std::optional<std::string> RuntimeConnectionCache::queryWindow(double now,
                                                               const std::optional<std::string>& boot) const {
  if (!boot || boot->empty() || bootSession != boot || !observedThrough) return std::nullopt;
  return LogQueryWindow::covering(*observedThrough, now);
}

RuntimeConnectionCache RuntimeConnectionCache::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "owner"), json::required<std::string>(j, "line"),
          json::required<std::vector<std::string>>(j, "devices"), json::optional<double>(j, "observedThrough"),
          json::optional<std::string>(j, "bootSession")};
}

json::Json RuntimeConnectionCache::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "owner", owner);
  json::put(j, "line", line);
  json::put(j, "devices", devices);
  json::put(j, "observedThrough", observedThrough);
  json::put(j, "bootSession", bootSession);
  return j;
}

}  // namespace tw
