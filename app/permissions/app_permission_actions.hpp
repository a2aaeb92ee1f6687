#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/permissions/app_permission.hpp"
#include "bundle/app_bundle.hpp"
#include "platform/mac/services/notification_bus.hpp"

namespace tw {

// Opens the System Settings pane where the user grants a permission, and asks
// for the grant where it can be asked. Accessibility, Input Monitoring and the
// connections behind Local Network are judged from the background agent's own
// report, so a settings client has the agent open those panes: it opens the
// agent with a launch-argument request and posts the same request, both with
// one one-time token, and the agent acts on whichever arrives first. Every
// other request opens the pane in the process itself.
struct AppPermissionActions {
  // Launch argument of a request to the agent, followed by the kind, the
  // token and the time.
  static constexpr std::string_view requestFlag = "--open-background-permission";
  // Launch argument that brings up the permissions window.
  static constexpr std::string_view showWindowArgument = "--show-permissions";
  // How long a request stays valid, and how long a token stays spent.
  static constexpr double requestLifetime = 10.0;
  // The most tokens remembered at once.
  static constexpr size_t deliveredLimit = 64;

  // Accessibility, Input Monitoring and Local Network: the permissions judged
  // from the agent's own report, whose panes the agent opens for a settings
  // client.
  static bool opensInAgent(AppPermission permission);

  // The request notification, observed by the agent: "<backgroundID>.openPermission".
  static std::string requested(const AppBundle& bundle = AppBundle::main());
  // The agent asks the window to show the permissions: "<rootID>.showPermissions".
  static std::string showWindow(const AppBundle& bundle = AppBundle::main());

  // What opening reaches outside the process.
  struct Hooks {
    AppBundle bundle = AppBundle::main();
    // Seconds since 1970.
    std::function<double()> now;
    // A new one-time token: a UUID in canonical upper-case text.
    std::function<std::string()> newToken;
    // Opens the application bundle at `url`; `done` runs on the main thread
    // with nothing, or with the system's description of the failure.
    std::function<void(const std::string& url, const std::vector<std::string>& arguments, bool activates,
                       std::function<void(std::optional<std::string> error)> done)>
        openApplication;
    // Opens a URL; false when the system refuses.
    std::function<bool(const std::string& url)> openURL;
    std::function<void()> openLoginItemsSettings;
    // Posts a distributed notification, delivered at once.
    std::function<void(const std::string& name, const std::optional<std::string>& object, const json::Json& userInfo)>
        post;
    // Asks the system for the grant (Accessibility with its prompt, or listen
    // access), away from the main thread.
    std::function<void(AppPermission)> requestGrant;

    // This Mac's workspace, login items, grants and notification bus.
    static Hooks native();
  };

  using ReportError = std::function<void(const std::string& message)>;

  // On the main thread; `reportError` is called there.
  static void open(AppPermission permission, const ReportError& reportError, const Hooks& hooks = Hooks::native());
  static void openLocally(AppPermission permission, const ReportError& reportError,
                          const Hooks& hooks = Hooks::native());
  // In the agent: opens the main application with "--show-permissions" and,
  // once it has opened, posts `showWindow`. A failure shows nothing.
  static void showFromBackground(const Hooks& hooks = Hooks::native());

  // The request as launch arguments: the flag, the raw value, the token and
  // the time as the shortest decimal text that reads back to it.
  static std::vector<std::string> backgroundLaunchArguments(AppPermission permission, const std::string& token,
                                                            double now);
  // The request notification that the process's launch arguments carry:
  // after the first flag, a kind, a token and a time that reads as a number.
  // Its texts are checked only by `backgroundRequest`.
  static std::optional<platform::DistributedNotification> backgroundLaunchRequest(
      const std::vector<std::string>& arguments, const AppBundle& bundle = AppBundle::main());
  // The permission a request asks the agent for: one of the three the agent
  // opens, asked for less than 10 s before `now` and not after it.
  static std::optional<AppPermission> backgroundRequest(const platform::DistributedNotification& notification,
                                                        double now);

  // The tokens accepted in the last 10 seconds, with the time each was
  // accepted. Used on the main thread only.
  struct Delivered {
    std::map<std::string, double> tokens;
    static Delivered& shared();
  };
  // `backgroundRequest`, once per token: the token must be a UUID in
  // canonical upper-case text not accepted within the last 10 s, and at most
  // 64 fresh tokens are remembered (a further one is refused until the oldest
  // are 10 s old).
  static std::optional<AppPermission> consumeBackgroundRequest(const platform::DistributedNotification& notification,
                                                               double now, Delivered& delivered = Delivered::shared());
};

}  // namespace tw
