#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "platform/sim/state/launch_records.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The identifier in the information dictionary of the bundle at `bundle`.
std::optional<std::string> bundleIdentifierAt(const std::string& bundle);

// Whether `name` is one of the variables an opened application takes from
// its opener (PATH, HOME, USER, LOGNAME) rather than from the session.
bool isOpenerVariable(const std::string& name);

// The environment an application opened on `mac` starts with: the opener's
// PATH, HOME, USER and LOGNAME (those it has), then the "NAME=VALUE" entries
// of the session, `mac.json`'s "sessionEnvironment" (absent: none).
std::vector<std::string> sessionEnvironment(const std::optional<SimHome>& mac);

// What opening an application did: started it (its pid), or found it
// already running (no pid).
struct ApplicationOpened {
  std::optional<pid_t> pid;
};

// The platform's "open application": when the bundle at `given` (links
// resolved) already runs on this Mac it starts nothing; otherwise it starts
// the bundle's `CFBundleExecutable` detached (a session of its own, standard
// input and output on the null device, the session's environment rather than
// the opener's) with `arguments`, and returns without waiting
// for it. A missing bundle, or one that is not an application, gives "The
// application <given> cannot be opened.". Either way the call is recorded
// in launches.jsonl as `record` says, completed with the target and result;
// an application that this process sees end in failure gets a "failed"
// record too, with the first lines of its standard error.
Expected<ApplicationOpened> openApplicationBundle(const std::optional<SimHome>& mac, const std::string& given,
                                                  const std::vector<std::string>& arguments, LaunchRecord record);

}  // namespace tw::platform::sim
