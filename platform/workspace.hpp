#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/expected.hpp"

namespace tw::platform {

// One running application of this user's session on this Mac.
struct RunningApplication {
  pid_t pid = 0;
  std::string bundleURL;  // the innermost "*.app" holding its executable
  std::string executableURL;
  bool finishedLaunching = false;

  friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

// The running applications and what they report about themselves. Here the
// system's own bundles are found among the processes: same user, same home
// folder (one simulated Mac is one home), and an executable inside a
// "*.app/Contents/" tree.
struct Workspace {
  // In ascending process id order.
  static std::vector<RunningApplication> runningApplications();

  // Opens a URL with the application the system chooses for it, such as a
  // System Settings pane. False when the system refuses: a text that is no
  // URL with a scheme, or a refusal staged on the simulated Mac
  // ("api:workspace.openURL", matched on "url"). The simulated Mac records
  // every call in launches.jsonl.
  static bool openURL(const std::string& url);

  // Marks this process as having finished launching: a marker in the run
  // folder's "launched/" that names the process by its start, so that a
  // process that later takes over the id never counts as launched.
  static Expected<void> markFinishedLaunching();
};

}  // namespace tw::platform
