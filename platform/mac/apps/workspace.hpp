#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "platform/mac/apps/activation_policy.hpp"

namespace tw::platform {

// One running application of this user's session on this Mac.
struct RunningApplication {
  pid_t pid = 0;
  std::string bundleURL;  // the innermost "*.app" holding its executable
  std::string executableURL;
  bool finishedLaunching = false;
  // From the bundle's information dictionary; absent when it names none.
  std::optional<std::string> bundleIdentifier;
  // Whether it is the frontmost application, is hidden, or has ended since
  // it was listed.
  bool active = false;
  bool hidden = false;
  bool terminated = false;
  // The system's own bundles count as regular here: the policy an
  // application sets for itself is not told to other processes.
  ActivationPolicy activationPolicy = ActivationPolicy::regular;

  friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

// The application in front, with the two keys of its bundle's information
// dictionary that decide how the media keys are caught; a key that is
// absent or of another kind is none.
struct FrontmostApplication {
  RunningApplication application;
  std::optional<std::string> categoryType;  // "LSApplicationCategoryType"
  std::optional<bool> supportsGameMode;     // "LSSupportsGameMode"
};

// What the workspace tells its observers about the session.
enum class WorkspaceNotice {
  didWake,
  screensDidSleep,
  screensDidWake,
  didActivateApplication,
  willSleep,
  // This user's session left the console (another session took it) or came back.
  sessionDidResignActive,
  sessionDidBecomeActive,
};

// How an application comes forward when it is opened.
struct OpenConfiguration {
  bool activates = true;
  bool hides = false;
};

// The running applications and what they report about themselves. Here the
// system's own bundles are found among the processes: same user, same home
// folder (one simulated Mac is one home), and an executable inside a
// "*.app/Contents/" tree; the simulated Mac's foreign applications (such as
// System Settings) come from its apps.json.
struct Workspace {
  // In ascending process id order.
  static std::vector<RunningApplication> runningApplications();

  // The frontmost application; none when the system names none. On the
  // simulated Mac it is the foreign application apps.json puts in front
  // (`tarnwick-sim app launch`, `app frontmost`).
  static std::optional<FrontmostApplication> frontmost();

  // Opens a URL with the application the system chooses for it, such as a
  // System Settings pane. False when the system refuses: a text that is no
  // URL with a scheme, or a refusal staged on the simulated Mac
  // ("api:workspace.openURL", matched on "url"). The simulated Mac records
  // every call in launches.jsonl.
  static bool openURL(const std::string& url);

  // What an open with a chosen application reports: the application, none
  // when the system opened nothing, or the system's error.
  using OpenCompletion = std::function<void(Expected<std::optional<RunningApplication>>)>;
  // Opens `url` with the application at `applicationURL` (a macOS path),
  // starting it as `configuration` says when it does not run. Returns at
  // once; `completion` runs later on the main thread. The simulated Mac
  // records the open in launches.jsonl and loads the tree the application's
  // "onOpenURL" names for the URL; a fault on "api:workspace.openURL"
  // (matched on "url") makes it fail (`status` or `error`), open nothing
  // (`absent`) or never answer (`hang`).
  static void openURL(const std::string& url, const std::string& applicationURL,
                      const OpenConfiguration& configuration, OpenCompletion completion);

  // Calls `handler` on the main thread for every `notice`, for as long as
  // the returned token lives; none when the workspace cannot tell. On the
  // simulated Mac the notices come from `tarnwick-sim power` (sleep, wake,
  // displays-sleep, displays-wake) and from a change of the front application.
  static std::shared_ptr<void> observe(WorkspaceNotice notice, std::function<void()> handler);
  // The notice's name on the simulated Mac's bus ("didWake", ...).
  static const char* noticeName(WorkspaceNotice notice);

  // Marks this process as having finished launching: a marker in the run
  // folder's "launched/" that names the process by its start, so that a
  // process that later takes over the id never counts as launched.
  static Expected<void> markFinishedLaunching();

  // Opens the application bundle at `url`, the way the system opens one:
  // when that bundle (links resolved) already runs on this Mac, nothing is
  // started and the running copy gets no arguments, so that opening an
  // agent never starts a second one; otherwise its executable starts
  // detached with `arguments`. `activates` and `hides` say how the
  // application comes forward (recorded only: a stand-in application has
  // no windows). Returns once the system has done it, with the pid of a
  // started application or none for one already running; a missing bundle
  // or one that is no application gives the system's error text, and so
  // does a refusal staged on the simulated Mac ("api:workspace.openApplication",
  // matched on "url"; recorded in launches.jsonl as "refused").
  static Expected<std::optional<pid_t>> openApplication(const std::string& url,
                                                       const std::vector<std::string>& arguments, bool activates,
                                                       bool hides);
};

}  // namespace tw::platform
