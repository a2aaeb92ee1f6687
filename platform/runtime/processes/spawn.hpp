#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/expected.hpp"

namespace tw::platform {

// The descriptors a child gets as its standard input, output and error;
// -1 stands for the null device.
struct ChildStreams {
  int input = -1;
  int output = -1;
  int error = -1;
  // The child leads a session of its own, so it outlives its starter's
  // terminal and process group.
  bool newSession = false;
};

// Starts `program` (a path: no shell, no search path) with `arguments` after
// its own name and `environment` ("NAME=value" entries; absent means this
// process's own). The child holds no descriptor of ours beyond `streams`, even
// one another thread opened without close-on-exec, and starts with no blocked
// signals and default dispositions, so a caller that blocks SIGPIPE or
// ignores SIGTERM does not pass that on. Returns the child's pid, or why it
// could not be started (the child's exec failure included).
Expected<pid_t, std::error_code> spawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                                              const std::optional<std::vector<std::string>>& environment,
                                              const ChildStreams& streams);

}  // namespace tw::platform
