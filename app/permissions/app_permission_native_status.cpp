#include "app/permissions/app_permission_native_status.hpp"

#include "contracts/raw_value_coding.hpp"

namespace tw {

std::string_view rawValue(AppPermissionLoginStatus status) {
  switch (status) {
    case AppPermissionLoginStatus::enabled:
      return "enabled";
    case AppPermissionLoginStatus::off:
      return "off";
    case AppPermissionLoginStatus::approval:
      return "approval";
    case AppPermissionLoginStatus::unavailable:
      return "unavailable";
  }
  return "unavailable";
}

std::optional<AppPermissionLoginStatus> appPermissionLoginStatus(std::string_view raw) {
  for (const auto status : {AppPermissionLoginStatus::enabled, AppPermissionLoginStatus::off,
                            AppPermissionLoginStatus::approval, AppPermissionLoginStatus::unavailable}) {
    if (rawValue(status) == raw) return status;
  }
  return std::nullopt;
}

}  // namespace tw

namespace tw::json {
template <>
struct Coding<AppPermissionLoginStatus> : RawValueCoding<AppPermissionLoginStatus, appPermissionLoginStatus> {};
}  // namespace tw::json

namespace tw {

AppPermissionNativeStatus AppPermissionNativeStatus::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "bundleID"), json::required<bool>(j, "accessibility"),
          json::required<bool>(j, "inputMonitoring"), json::required<bool>(j, "connectionVerified"),
          json::optional<AppPermissionLoginStatus>(j, "login")};
}

json::Json AppPermissionNativeStatus::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "bundleID", bundleID);
  json::put(j, "accessibility", accessibility);
  json::put(j, "inputMonitoring", inputMonitoring);
  json::put(j, "connectionVerified", connectionVerified);
  json::put(j, "login", login);
  return j;
}

}  // namespace tw
