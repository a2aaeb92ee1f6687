#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// One line of the Mac's launches.jsonl: an application opened, a URL opened,
// a permission prompt or request, or a login-item call. `via` names the
// front end ("open", "workspace", "loginItems.register", ...); `result` is
// "launched", "alreadyRunning", "refused", "error" or, for a call that starts
// nothing, "done"; an opened application that ended in failure (an exit
// status other than 0, or a crash) gets a second line, "failed", with its
// exit status or signal and the first lines of its standard error. Best
// effort: a record that cannot be written is reported on standard error and
// the call goes on.
struct LaunchRecord {
  std::string via;
  std::string target;
  std::vector<std::string> arguments;
  bool activates = false;
  bool hides = false;
  std::string result;
  std::optional<pid_t> pid;
  pid_t caller = 0;
  // Only in a "failed" line.
  std::optional<int> exitStatus;
  std::optional<int> signal;
  std::vector<std::string> standardError;
};

void recordLaunch(const std::optional<SimHome>& mac, const LaunchRecord& record);

}  // namespace tw::platform::sim
