#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json_coding.hpp"

namespace tw {

// What a process knows of its own login item. The raw value is its JSON form.
enum class AppPermissionLoginStatus { enabled, off, approval, unavailable };

std::string_view rawValue(AppPermissionLoginStatus status);
std::optional<AppPermissionLoginStatus> appPermissionLoginStatus(std::string_view raw);

// One process's report about its own permissions: the background agent's
// decides Accessibility and Input Monitoring, the settings window's carries
// the login item.
struct AppPermissionNativeStatus {
  std::string bundleID;
  bool accessibility = false;
  bool inputMonitoring = false;
  bool connectionVerified = false;  // from the reporter's context
  std::optional<AppPermissionLoginStatus> login;  // absent in the background agent's report

  friend bool operator==(const AppPermissionNativeStatus&, const AppPermissionNativeStatus&) = default;

  // An object with exactly these keys, "login" left out when absent. Reading
  // needs the first four with their types and ignores keys it does not know
  // (a status reply also carries "schema").
  static AppPermissionNativeStatus fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
