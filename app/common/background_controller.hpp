#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <qcoro/qcorotask.h>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "bundle/app_bundle.hpp"

namespace tw {

class MonitorStatusMenu;
class QuorvaneModel;

namespace platform {
class DistributedCenter;
}  // namespace platform

// The background agent `Tarnwick Background`: what the settings window and
// the status menu use to open it, bring up its controls or quit both
// processes; its whole life in the background role is its `Host`'s.
struct BackgroundController {
  class Host;

  static constexpr std::string_view showControlsArgument = "--show-controls";

  // Opens an application bundle without waiting for it: with activation or
  // without, with launch arguments. A bundle that already runs is not started
  // again. Fails with the user-facing message of the open.
  using Open = std::function<QCoro::Task<Expected<void, QuorvaneError>>(std::filesystem::path bundle,
                                                                        std::vector<std::string> arguments,
                                                                        bool activates)>;

  // Makes the status menu; given by the program's entry, since only a
  // program that shows views has one.
  using MakeMonitorMenu = std::function<std::unique_ptr<MonitorStatusMenu>(bool forceSoftwareDimming)>;

  // Completes the central model once it is made.
  using PrepareModel = std::function<void(QuorvaneModel&)>;

  // The system's workspace: opens the bundle away from the main thread and
  // resumes there with the outcome; a bundle that already runs is not
  // started again.
  static Open workspaceOpen();

  // Moves the login items to the login launcher when the build uses one and
  // they still need it; fails with the user-facing message.
  using MigrateLoginItems = std::function<QCoro::Task<Expected<void, QuorvaneError>>()>;
  // The migration of this installation's login items: only in a build with
  // the login launcher, and only while a legacy item is enabled and none
  // waits for approval.
  static MigrateLoginItems loginItemMigration(const AppBundle& bundle = AppBundle::main());

  // Settings role: migrates the login items (when `migrate` is given; by
  // default this installation's, when they need it) and opens the agent
  // without activating it (by default through the workspace). A missing
  // agent bundle is reported at once and opens nothing. `reportError` gets
  // one text per failure, on the main thread; a failed migration does not
  // stop the open.
  static void start(std::function<void(const std::string&)> reportError, Open open = workspaceOpen(),
                    MigrateLoginItems migrate = loginItemMigration(), const AppBundle& bundle = AppBundle::main());

  // Opens the agent with "--show-controls" and, once it opened, posts
  // "<backgroundID>.showControls" so that an agent that already ran shows
  // its controls too. A failed open posts and reports nothing. `center`
  // outlives the open.
  static void showControls(const platform::DistributedCenter& center, Open open = workspaceOpen(),
                           const AppBundle& bundle = AppBundle::main());

  // Asks both the root application and its agent to quit: posts
  // "<rootID>.quit" and then "<backgroundID>.quit", with no object and no
  // user information, whether or not either process runs.
  static void stopAll(const platform::DistributedCenter& center, const AppBundle& bundle = AppBundle::main());
};

}  // namespace tw
