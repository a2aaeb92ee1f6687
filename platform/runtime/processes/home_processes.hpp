#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/processes/proc_info.hpp"

namespace tw::platform {

// The real path of this process's home folder ($HOME, links resolved);
// absent when it is unset or does not exist.
std::optional<std::string> thisProcessHome();

// The real path of the home folder process `pid` runs with, from its
// environment; absent when it has none or it cannot be read.
std::optional<std::string> homeOfProcess(pid_t pid);

// The live processes of this effective user whose home folder is `home` (a
// real path): the processes of one simulated Mac, in ascending order of pid.
std::vector<ProcessStart> processesOfHome(const std::string& home);

// The command line of process `pid`, one entry per argument, argv[0] first;
// absent when it cannot be read (an ended process, or a kernel thread).
std::optional<std::vector<std::string>> processArguments(pid_t pid);

}  // namespace tw::platform
