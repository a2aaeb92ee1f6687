#include "app/permissions/app_permission_actions.hpp"

#include "app/common/app_presentation.hpp"
#include "app/permissions/permission_text.hpp"
#include "bundle/app_build_scope.hpp"

namespace tw {

void AppPermissionActions::open(AppPermission permission, const ReportError& reportError, const Hooks& hooks) {
  if (!opensInAgent(permission) || !AppBuildScope::isSettingsClient(hooks.bundle)) {
    openLocally(permission, reportError, hooks);
    return;
  }
  const std::string token = hooks.newToken();
  const double time = hooks.now();
  const std::string name = requested(hooks.bundle);
  const auto post = hooks.post;
  hooks.openApplication(AppPresentation::backgroundURL(hooks.bundle).string(),
                        backgroundLaunchArguments(permission, token, time), false,
                        [=](std::optional<std::string> error) {
                          if (error) {
                            reportError(*error);
                            return;
                          }
                          post(name, std::string(rawValue(permission)),
                               json::Json{{"requestedAt", time}, {"requestID", token}});
                        });
}

void AppPermissionActions::openLocally(AppPermission permission, const ReportError& reportError, const Hooks& hooks) {
  if (permission == AppPermission::loginItems) {
    hooks.openLoginItemsSettings();
    return;
  }
  if (!hooks.openURL(AppPermissionInfo::settingsURL(permission))) {
    reportError(PermissionText::string("Could not open System Settings."));
    return;
  }
  // Local Network has nothing to ask for, and Remote Login only has its pane.
  if (permission == AppPermission::accessibility || permission == AppPermission::inputMonitoring) {
    hooks.requestGrant(permission);
  }
}

void AppPermissionActions::showFromBackground(const Hooks& hooks) {
  const std::string name = showWindow(hooks.bundle);
  const auto post = hooks.post;
  hooks.openApplication(AppBuildScope::rootURL(hooks.bundle).string(), {std::string(showWindowArgument)}, true,
                        [=](std::optional<std::string> error) {
                          if (!error) post(name, std::nullopt, json::Json::object());
                        });
}

}  // namespace tw
