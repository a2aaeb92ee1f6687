#include "intents/client/remote_automation_failure.hpp"

#include <algorithm>
#include <array>

namespace tw::RemoteAutomationIntentClient {

bool isFailureCode(std::string_view code) {
  static constexpr std::array<std::string_view, 16> codes = {
      "invalidRequest", "unauthorized", "forbidden", "expired",     "revoked",       "offline",
      "unsupported",    "conflict",     "busy",      "cancelled",   "timeout",       "indeterminate",
      "protocol",       "unavailable",  "notConfigured", "permissionRequired"};
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

}  // namespace tw::RemoteAutomationIntentClient
