// The system's side of opening permissions: the workspace, the login items,
// the privacy grants and the notification bus of this Mac.

#include <QtConcurrent/QtConcurrentRun>

#include "app/permissions/app_permission_actions.hpp"
#include "bundle/app_build_scope.hpp"
#include "platform/mac/apps/workspace.hpp"
#include "platform/mac/security/permissions.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/mac/services/login_items.hpp"
#include "platform/runtime/clock/unix_seconds.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/tasks/main_thread.hpp"

namespace tw {

AppPermissionActions::Hooks AppPermissionActions::Hooks::native() {
  Hooks hooks;
  const std::string ownID = hooks.bundle.identifier().value_or(std::string(AppBuildScope::productionID));
  hooks.now = [] { return platform::wallSeconds(platform::Clock::system()); };
  hooks.newToken = [] { return platform::crypto::newUuid(); };
  // Opening waits for the system: off the main thread, and back to it with the outcome.
  hooks.openApplication = [](const std::string& url, const std::vector<std::string>& arguments, bool activates,
                             std::function<void(std::optional<std::string>)> done) {
    (void)QtConcurrent::run([url, arguments, activates, done = std::move(done)] {
      const auto opened = platform::Workspace::openApplication(url, arguments, activates, false);
      std::optional<std::string> error;
      if (!opened) error = opened.error();
      platform::postToMainThread([done, error] { done(error); });
    });
  };
  hooks.openURL = [](const std::string& url) { return platform::Workspace::openURL(url); };
  hooks.openLoginItemsSettings = [] { platform::LoginItems::system().openSettings(); };
  hooks.post = [](const std::string& name, const std::optional<std::string>& object, const json::Json& userInfo) {
    const auto bus = platform::notificationBusFolder();
    if (bus) (void)platform::DistributedCenter(*bus).post(name, object, userInfo);
  };
  hooks.requestGrant = [ownID](AppPermission permission) {
    (void)QtConcurrent::run([ownID, permission] {
      if (permission == AppPermission::accessibility) {
        (void)platform::Permissions::system().accessibilityTrusted(ownID, true);
      } else if (permission == AppPermission::inputMonitoring) {
        (void)platform::Permissions::system().requestListen(ownID);
      }
    });
  };
  return hooks;
}

}  // namespace tw
