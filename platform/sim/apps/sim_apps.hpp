#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "platform/mac/apps/activation_policy.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

class Transaction;

// apps.json: the foreign applications running on the simulated Mac. Each is
// a real stub process (`tarnwick-sim app-stub`), so its pid exists and its
// end is real; an entry names it by pid and start, so that a process that
// later takes over the pid is never mistaken for it.
//
//   {"frontmost": 5120 | null,
//    "apps": [{"pid", "start", "bundleID", "bundlePath" (macOS form),
//              "finishedLaunching", "active", "hidden", "info",
//              "activationPolicy" ("regular" when absent, "accessory", "prohibited")}]}
json::Json initialAppsDocument();

// One application of apps.json as the workspace reports it.
struct ForeignApplication {
  pid_t pid = 0;
  std::string bundleID;
  std::string bundlePath;  // macOS form
  bool active = false;
  bool hidden = false;
  bool terminated = false;
  ActivationPolicy activationPolicy = ActivationPolicy::regular;
};

// How a process's start is written in apps.json; none for a process that
// does not run.
std::optional<std::string> startTextOf(pid_t pid);

// Drops the entries whose process has ended (and a frontmost that ended).
void sweepApplications(json::Json& apps);

// The applications that run now, in the file's order.
std::vector<ForeignApplication> foreignApplications(const SimHome& home);

// The bundle identifier of the running application with this pid.
std::optional<std::string> foreignBundleOf(const SimHome& home, pid_t pid);

// Where the simulated Mac keeps the tree of the application `bundleID`
// (its facility name, "ax/<bundle id>"); none for an identifier that cannot
// name a file.
std::optional<std::string> axFacility(const std::string& bundleID);

// Starts a stub for `bundleID` unless one runs already, in `transaction`
// (apps.json edited, swept). `activates` makes it frontmost and not hidden;
// `hides` hides it. `info` (typed keys of its bundle's information
// dictionary, such as {"LSSupportsGameMode": {"bool": true}}) is stored with
// a newly started one and replaces that of a running one when not empty;
// `policy`, when given, becomes its activation policy (a new one is regular
// without it). Returns its entry and whether it was started now.
struct LaunchedApplication {
  ForeignApplication application;
  bool started = false;
};
Expected<LaunchedApplication> launchApplication(Transaction& transaction, const std::string& bundleID,
                                                const std::string& bundlePath, bool activates, bool hides,
                                                const json::Json& info = json::Json::object(),
                                                std::optional<ActivationPolicy> policy = std::nullopt);

// Makes the running application `bundleID` frontmost (and not hidden), or,
// with none, leaves no foreign application in front; false when it does not run.
Expected<bool> bringToFront(Transaction& transaction, const std::optional<std::string>& bundleID);

// The frontmost foreign application with the typed keys of its bundle's
// information dictionary ("info"); none when no foreign application is in front.
struct FrontApplication {
  ForeignApplication application;
  json::Json info = json::Json::object();
};
std::optional<FrontApplication> frontApplication(const SimHome& home);

// Ends the stub of `bundleID` and drops its entry; false when none ran.
Expected<bool> quitApplication(Transaction& transaction, const std::string& bundleID);

// The stub's own life: it runs until a signal ends it, or until its Mac's
// state folder is gone (a test's temporary home removed).
int runApplicationStub(const SimHome& home);

}  // namespace tw::platform::sim
