// The request a settings client sends the background agent, in its two forms
// (launch arguments and notification), and the agent's checks of it.

#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/permissions/app_permission_actions.hpp"
#include "app/common/app_presentation.hpp"
#include "base/number_text.hpp"
#include "base/uuid_text.hpp"

namespace tw {
namespace {

constexpr const char* kRequestedAtKey = "requestedAt";
constexpr const char* kRequestIDKey = "requestID";

std::optional<double> decimalNumber(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

bool AppPermissionActions::opensInAgent(AppPermission permission) {
  return permission == AppPermission::accessibility || permission == AppPermission::inputMonitoring ||
         permission == AppPermission::localNetwork;
}

std::string AppPermissionActions::requested(const AppBundle& bundle) {
  return AppPresentation::backgroundID(bundle) + ".openPermission";
}

std::string AppPermissionActions::showWindow(const AppBundle& bundle) {
  return AppPresentation::rootID(bundle) + ".showPermissions";
}

std::vector<std::string> AppPermissionActions::backgroundLaunchArguments(AppPermission permission,
                                                                         const std::string& token, double now) {
  return {std::string(requestFlag), std::string(rawValue(permission)), token, numberText(now)};
}

std::optional<platform::DistributedNotification> AppPermissionActions::backgroundLaunchRequest(
    const std::vector<std::string>& arguments, const AppBundle& bundle) {
  const auto flag = std::find(arguments.begin(), arguments.end(), requestFlag);
  if (flag == arguments.end() || arguments.end() - flag < 4) return std::nullopt;
  const auto time = decimalNumber(flag[3]);
  if (!time) return std::nullopt;
  platform::DistributedNotification notification;
  notification.name = requested(bundle);
  notification.object = flag[1];
  notification.userInfo = {{kRequestedAtKey, *time}, {kRequestIDKey, flag[2]}};
  return notification;
}

std::optional<AppPermission> AppPermissionActions::backgroundRequest(
    const platform::DistributedNotification& notification, double now) {
  if (!notification.object) return std::nullopt;
  const auto permission = AppPermissionInfo::requested(*notification.object);
  if (!permission || !opensInAgent(*permission)) return std::nullopt;
  const auto requestedAt = notification.userInfo.find(kRequestedAtKey);
  if (requestedAt == notification.userInfo.end() || !requestedAt->is_number()) return std::nullopt;
  const double time = requestedAt->get<double>();
  if (!std::isfinite(time) || time > now || now - time >= requestLifetime) return std::nullopt;
  return permission;
}

AppPermissionActions::Delivered& AppPermissionActions::Delivered::shared() {
  static Delivered delivered;
  return delivered;
}

std::optional<AppPermission> AppPermissionActions::consumeBackgroundRequest(
    const platform::DistributedNotification& notification, double now, Delivered& delivered) {
  const auto permission = backgroundRequest(notification, now);
  if (!permission) return std::nullopt;
  const auto id = notification.userInfo.find(kRequestIDKey);
  if (id == notification.userInfo.end() || !id->is_string()) return std::nullopt;
  const std::string token = id->get<std::string>();
  if (!isUuidText(token, UuidCase::upper)) return std::nullopt;
  std::erase_if(delivered.tokens, [&](const auto& entry) { return now - entry.second >= requestLifetime; });
  if (delivered.tokens.contains(token) || delivered.tokens.size() >= deliveredLimit) return std::nullopt;
  delivered.tokens[token] = now;
  return permission;
}

}  // namespace tw
