#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "base/json_coding.hpp"

namespace tw::platform::sim {

// Names one process for good, so that a reused process id is not taken for
// it: its boot and its start in ticks since boot. None for a process that
// has ended.
std::optional<std::string> stableStartOf(pid_t pid);

// Whether the process that `record`'s "pid" and "start" name still runs:
// registrations of ended processes are swept.
bool recordOwnerAlive(const json::Json& record);

// Keeps only the records of `list` whose process still runs (an empty list
// for anything but an array).
void sweepEndedOwners(json::Json& list);

}  // namespace tw::platform::sim
